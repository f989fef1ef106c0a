#ifndef QMVMON_RPCRESULT_H
#define QMVMON_RPCRESULT_H

// What a wrapper returns when the printer's reply lacks the called method's response: such a reply
// answers nothing, and its default-constructed result code would otherwise read as success.
constexpr int kMissingResponse = -1;

#endif
