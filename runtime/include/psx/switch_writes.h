// The compound writes of a switch type whose every write goes through its operator=(T): each is that
// assignment of the new value, so the switch's own bookkeeping sees every change.
#pragma once

template <class Switch, class T>
class SwitchWrites {
public:
    Switch& operator++() { return self() = T(value() + 1); }
    Switch& operator--() { return self() = T(value() - 1); }
    T operator++(int) {
        const T old = value();
        self() = T(old + 1);
        return old;
    }
    T operator--(int) {
        const T old = value();
        self() = T(old - 1);
        return old;
    }
    Switch& operator+=(T d) { return self() = T(value() + d); }
    Switch& operator-=(T d) { return self() = T(value() - d); }
    Switch& operator|=(T m) { return self() = T(value() | m); }
    Switch& operator&=(T m) { return self() = T(value() & m); }

private:
    Switch& self() { return static_cast<Switch&>(*this); }
    T value() const { return static_cast<T>(static_cast<const Switch&>(*this)); }
};
