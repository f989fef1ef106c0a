#ifndef QMVMON_PJLPAPER_H
#define QMVMON_PJLPAPER_H

#include <cstddef>
#include <string>

// Longest paper name taken from a job; PJL paper names are short keywords such as A4 or LETTER.
constexpr size_t kMaxPjlPaperName = 64;

// The value of the first "@PJL SET PAPER" command in a job's first block: the text from the 15th
// character after the command's start (the one after "PAPER", normally "=") up to the next line end,
// control character or "@PJL", never past the block's end and at most kMaxPjlPaperName bytes. Empty
// when the block holds no such command.
std::string findPjlPaperName(const char* block, size_t len);

#endif
