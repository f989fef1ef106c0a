#ifndef QMVMON_VERSIONCHECK_H
#define QMVMON_VERSIONCHECK_H

#include <string>

// Printers whose system is older than this take the job over two TCP channels instead of in-band.
constexpr int kInBandSystemVersion[3] = {2, 0, 0};

// 1 when the SERVER version text is not of the form name-X.Y.Z-build[tail] (name of ASCII letters,
// digits and "_", possibly empty; each number one digit or digits without a leading 0; a tail without
// line breaks) or when X.Y.Z is numerically below 2.0.0; 0 otherwise.
int checkSystemVersion(const std::string& serverVersion);

#endif
