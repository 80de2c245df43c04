#pragma once
class QWebEnginePage;

namespace zorvane::permissions {

// Answers every permission request of the page's browser view at once, by
// decide_permission; nothing is ever left to a prompt. Failures are logged.
void install_permission_handler(QWebEnginePage* page);

}  // namespace zorvane::permissions
