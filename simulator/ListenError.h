#ifndef PRINTERSIM_LISTENERROR_H
#define PRINTERSIM_LISTENERROR_H

#include <stdexcept>

// A port of the printer's address that cannot be had (the address is not this machine's, or the
// port is taken): the printer cannot start where it was asked to.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#endif
