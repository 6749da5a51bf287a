/* Memory-card traffic on port 0: write sector 0x0123, read it back, a write with a bad checksum,
   a read beyond the card, get-ID, and a selection of the empty port 1. */
#include "sio_guest.h"

static u8 buf[160];

static int write_cmd(u16 sector, u8 fill_counting, u8 fill, u8 checksum) {
    int n = 0;
    buf[n++] = 0x81;
    buf[n++] = 0x57;
    buf[n++] = 0x00;
    buf[n++] = 0x00;
    buf[n++] = (u8)(sector >> 8);
    buf[n++] = (u8)sector;
    for (int i = 0; i < 128; ++i) buf[n++] = fill_counting ? (u8)i : fill;
    buf[n++] = checksum;
    buf[n++] = 0x00;
    buf[n++] = 0x00;
    buf[n++] = 0x00;
    return n;
}

static int read_cmd(u16 sector) {
    int n = 0;
    buf[n++] = 0x81;
    buf[n++] = 0x52;
    buf[n++] = 0x00;
    buf[n++] = 0x00;
    buf[n++] = (u8)(sector >> 8);
    buf[n++] = (u8)sector;
    for (int i = 0; i < 4 + 128 + 2; ++i) buf[n++] = 0x00;
    return n;
}

/* Runs one selection and keeps only its last answer. */
static u32 last_answer(u32 port, int n) {
    u32 r = 0;
    joy_select(port);
    for (int i = 0; i < n; ++i) r = joy_xfer(buf[i]);
    joy_deselect();
    return r;
}

int main(void) {
    joy_exchange(0, buf, write_cmd(0x0123, 1, 0, 0x22)); /* 69 words */
    joy_exchange(0, buf, read_cmd(0x0123));              /* 70 words */
    mb_put(last_answer(0, write_cmd(0x0123, 0, 0x55, 0x23)));
    joy_exchange(0, buf, read_cmd(0x0400)); /* 70 words */
    static const u8 get_id[] = {0x81, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    joy_exchange(0, get_id, sizeof get_id);
    static const u8 probe[] = {0x81};
    joy_exchange(1, probe, sizeof probe);
    return 0;
}
