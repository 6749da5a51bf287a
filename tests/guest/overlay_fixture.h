/* The fixture overlay function that guest programs copy to 0x80100000 and that the hand-written
   fixture shards implement natively: v0 = a0 + 2 * a1 + 7. Shared by guest C and host tests. */
#ifndef KESTRIVEL_OVERLAY_FIXTURE_H
#define KESTRIVEL_OVERLAY_FIXTURE_H

#define OVL_ENTRY 0x80100000u
#define OVL_WORD_COUNT 4
/* sll t0,a1,1; addu v0,a0,t0; jr ra; addiu v0,v0,7 */
#define OVL_WORDS {0x00054040u, 0x00881021u, 0x03E00008u, 0x24420007u}

#endif
