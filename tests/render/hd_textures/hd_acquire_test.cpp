#include "hd_textures_fixture.h"
