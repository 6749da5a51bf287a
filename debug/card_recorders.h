// Two small recorders of memory-card reads: which sectors the game read (the first 32 reads after
// start-up or a reset) and where in guest RAM the bytes read from a card landed. The SIO card
// protocol and the guest write paths feed them through the core's debug hooks.
#pragma once

#include <cstdint>

struct CardReadSummaryRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t current_func;
    uint32_t last_store_pc;
    uint16_t sector;
    uint8_t slot;
    uint8_t command;
    uint8_t checksum;
    uint8_t data_index;
    uint32_t dest;
    uint8_t data_peek[16];
};
constexpr int kCardReadSummaryCap = 32;

// A read finished (the end status byte after the checksum); nothing once 32 are held. data may be
// null, else it holds at least 16 bytes.
void card_read_summary_record(int slot, int command, int sector, uint8_t checksum, uint8_t data_index,
                              const uint8_t* data);
// The guest RAM destination of the newest record; nothing when there is none.
void card_read_summary_set_dest(uint32_t addr);
// The table; returns the records held.
uint32_t card_read_summary_get(const CardReadSummaryRecord** table);
void card_read_summary_reset();

struct CardDataWriteRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;
    uint16_t card_state;
    uint8_t data_index;
    uint8_t width;
    uint8_t slot;
};
constexpr uint32_t kCardDataWritesRing = 4096;

// The guest read a card data byte during a read's data phase; a new arm replaces the older one.
void card_data_writes_arm(uint8_t byte, int card_state, uint8_t data_index, uint8_t slot);
// A guest write: recorded (and the arm dropped) when armed and the value's low byte is the armed
// byte; 1 when recorded.
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
// The ring, the total ever recorded and the next slot; returns the records held.
uint32_t card_data_writes_get(const CardDataWriteRecord** ring, uint64_t* total, uint32_t* head);
void card_data_writes_reset();
