#include "runtime/disc/chd_state.h"

namespace chd {
class File {};
}  // namespace chd

namespace PS1 {

CHDState::CHDState() = default;
CHDState::~CHDState() = default;

// CHD images are not readable yet.
bool ISOReader::OpenChd(const std::string&) { return false; }
bool ISOReader::LayoutChdTracks(CHDState&) { return false; }
bool read_chd_raw(CHDState&, uint32_t, uint8_t*, CHDTrackMode*) { return false; }

}  // namespace PS1
