// The frame counts of the command line.
//
// A count is read the way the packer has always read it: leading white space,
// one optional sign directly before the digits, then digits up to the first
// other character. Any number of digits is accepted and the value is kept
// modulo 65536, so "-1" is 65535 and "65537" is 1; text without digits is 0.
// Because such values are rarely what was meant (65535 frames make a file of
// 1 GB), the run warns about every count that is not written plainly.
#pragma once

#include <cstdint>
#include <string_view>

// The count `text` stands for, modulo 65536; 0 when it starts with no number.
std::uint16_t countValue(std::string_view text);

// True when `text` is nothing but decimal digits for a number from 0 to 65535,
// the one form whose value needs no explaining; false otherwise.
bool isPlainCount(std::string_view text);
