#pragma once

#include <QString>

// The message for a printer call that found no link, for the session's connection mode: the
// network text, the USB text, or empty for any other mode.
QString connectionErrorText();
