#pragma once
// The page's form of a batch of events, as the bridge's `events` signal carries it.
#include <vector>

#include <QStringList>

#include "shell/page_outbox.hpp"

namespace zorvane::shell {

// Three entries an event: its name, its id (counted on from `next_id`), and its
// payload after "j" (JSON text) or "t" (a text the page takes as it is).
QStringList event_batch(const std::vector<PageOutbox::Event>& events, int& next_id);

}  // namespace zorvane::shell
