#ifndef QMVMON_CUPSMESSAGES_H
#define QMVMON_CUPSMESSAGES_H

#include <string>

// A message for the user, which CUPS shows as the job's state message: "ERROR: " and the text on
// standard error, through CUPS's localisation call. Line breaks in the text become blanks, and the
// line is cut to cupsd's line limit (writeCupsLine).
void cupsJobMessage(const std::string& text);

// The program's version and usage texts for a wrong command line, without line ends.
void cupsUsage(const std::string& programName, const char* version);

// Thrift and the transports report through Thrift's global output, which writes to standard error
// on its own; this sends its messages to cupsd as the filter's lines, through writeCupsLine.
void routeThriftMessages();

#endif
