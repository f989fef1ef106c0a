#pragma once

#include <QString>

// The message for a printer call that found no link, for the session's connection mode: the
// network text, the USB text, or empty for any other mode.
QString connectionErrorText();

// A write that got no answer: the connection text, and that the printer may still apply the write,
// so what it holds is known only once it has been read again.
QString noAnswerWriteText();
