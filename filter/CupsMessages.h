#ifndef QMVMON_CUPSMESSAGES_H
#define QMVMON_CUPSMESSAGES_H

#include <string>

// A message for the user, which CUPS shows as the job's state message: "ERROR: " and the text on
// standard error, through CUPS's localisation call. Line breaks in the text become blanks.
void cupsJobMessage(const std::string& text);

// The program's version and usage texts for a wrong command line, without line ends.
void cupsUsage(const std::string& programName, const char* version);

#endif
