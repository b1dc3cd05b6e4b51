// anipack's options, one row each, read by the option table's grammar
// (tool/option_table.h) and shown by its --help.
#pragma once

#include "tool/option_table.h"

inline constexpr OptionRow ANIPACK_OPTIONS[] = {
    {.name = "shared-palette",
     .help = "build the palette from the colours of every frame instead of taking the "
             "template's (which then needs no colour map): at most 240 colours, exactly "
             "those of the frames when they hold no more; every frame is packed as the "
             "nearest of them, without dithering, which would make a still background "
             "shimmer. The frames are read twice, so each must be a regular file (a GIF "
             "template from a pipe is held in memory); m changes nothing."},
    {.name = "shift",
     .help = "the fifth argument m by name: the palette from the colours 0..239, every "
             "pixel value raised by 16"},
};
