// The GTE's registers as its commands use them: the CPU record holds them in this form, and the
// transfers (psx/gte.h) give and take them as the words MFC2 and CFC2 read.
#pragma once

#include <cstdint>

namespace Kestrivel::GTE {

// Vectors, matrices and FIFOs are arrays so that a command can be handed a row or a vector. IRGB,
// ORGB and LZCR are no fields: a read works them out from IR1-3 and LZCS.
struct GTEState {
    int16_t V[3][3];  // V0, V1, V2: X, Y, Z each
    uint32_t SXY[4];  // SXY0, SXY1, SXY2, SXYP (SXYP mirrors SXY2)
    uint16_t SZ[4];   // SZ0..SZ3
    uint32_t RGBC;
    uint32_t RGB[3];  // colour FIFO RGB0..RGB2
    uint32_t RES1;
    int16_t RT[3][3];  // rotation matrix, row by row
    int32_t TR[3];     // TRX, TRY, TRZ
    int16_t L[3][3];   // light matrix
    int32_t BK[3];     // RBK, GBK, BBK
    int16_t LC[3][3];  // light colour matrix: rows red (LR1-3), green (LG1-3), blue (LB1-3)
    int32_t FC[3];     // RFC, GFC, BFC
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];   // IR0..IR3
    int32_t MAC[4];  // MAC0..MAC3
    uint16_t OTZ;
    uint32_t LZCS;
    uint32_t FLAG;  // bits 12-30 and the summary bit 31
};

}  // namespace Kestrivel::GTE
