// The two console port writers every pad goes through: netplay's admitted pads, the offline host
// pads and the self-check alike.
#include "netplay/driver/netplay_driver.h"
#include "psx/sio.h"

void psx_pad_apply_to_sio(int port, const PsxNetPad* pad) {
    if (!pad || (port != 0 && port != 1)) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, pad);
    sio_request_pad_type(port, pad->mode > 3 ? 0 : pad->mode);
}

void psx_pad_update_input(int port, const PsxNetPad* pad) {
    if (!pad || (port != 0 && port != 1)) return;
    sio_set_pad_state_slot(port, pad->buttons);
    if (pad->mode == 3) {
        sio_set_pad_sticks(port, pad->sticks[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(port, pad->sticks[2], pad->sticks[3], pad->sticks[1]);
    } else {
        sio_set_pad_sticks(port, pad->sticks[0], pad->sticks[1], pad->sticks[2], pad->sticks[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
}
