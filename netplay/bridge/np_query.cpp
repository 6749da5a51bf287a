// The answer to a netplay query (--netplay-query) and the bridge's JSON text escaper.
#include <string>

#include "netplay/bridge/np_callbacks.h"

void zq_np_json_escaped(std::string& out, const char* text) {
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else {
            // Control bytes become spaces: the reader of the answer takes the text as one line.
            out += c < 32 ? ' ' : char(c);
        }
    }
    out += '"';
}
