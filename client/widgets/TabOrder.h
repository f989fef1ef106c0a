#pragma once

#include <vector>

class QWidget;

namespace qv {

// Puts the widgets, in their order, right after `after` in the Tab order; a field made of parts (an
// address editor) is left after its last part. For controls made in code, which otherwise come
// where they were made.
void followInTabOrder(QWidget* after, const std::vector<QWidget*>& widgets);

} // namespace qv
