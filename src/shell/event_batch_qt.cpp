#include "shell/event_batch_qt.hpp"

#include <QByteArrayView>
#include <QStringDecoder>

namespace zorvane::shell {

QStringList event_batch(const std::vector<PageOutbox::Event>& events, int& next_id) {
  QStringList batch;
  batch.reserve(static_cast<qsizetype>(events.size() * 3));
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const std::string* last_name = nullptr;
  for (const auto& e : events) {
    // A run of the same event (a burst of frames) shares one copy of its name.
    if (last_name && *last_name == e.name)
      batch.append(batch[batch.size() - 3]);
    else
      batch.append(QString::fromStdString(e.name));
    last_name = &e.name;
    batch.append(QString::number(next_id++));
    // The mark and the payload in one allocation, the payload decoded straight into
    // it (UTF-16 never takes more units than UTF-8 takes bytes).
    QString payload(static_cast<qsizetype>(e.payload.size()) + 1, Qt::Uninitialized);
    QChar* out = payload.data();
    *out++ = e.text ? u't' : u'j';
    out = utf8.appendToBuffer(out, QByteArrayView(e.payload.data(), static_cast<qsizetype>(e.payload.size())));
    payload.truncate(out - payload.constData());
    batch.append(std::move(payload));
  }
  return batch;
}

}  // namespace zorvane::shell
