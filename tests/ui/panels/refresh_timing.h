// Measures the colour and retouch panels' delayed refresh: when `changed`
// fires relative to the last edit of a burst.
#pragma once

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <functional>
#include <vector>

namespace tessaly::test {

// When each `changed` fired, in milliseconds after the last edit.
struct RefreshTiming {
  std::vector<qint64> after_last_edit_ms;
};

// Runs edit(0) .. edit(edits - 1) EDIT_GAP_MS apart (well inside the refresh
// delay, so each restarts the timer), then lets the event loop run for
// SETTLE_MS and reports every emission of the panel's `changed`.
template <class Panel>
RefreshTiming time_refresh(Panel& panel, int edits, const std::function<void(int)>& edit) {
  constexpr int EDIT_GAP_MS = 10;
  constexpr int SETTLE_MS = 200;
  QElapsedTimer clock;
  clock.start();
  qint64 last_edit = 0;
  std::vector<qint64> fired;
  const QMetaObject::Connection c =
      QObject::connect(&panel, &Panel::changed, [&] { fired.push_back(clock.elapsed()); });
  for (int i = 0; i < edits; ++i) {
    if (i > 0) QTest::qWait(EDIT_GAP_MS);
    edit(i);
    last_edit = clock.elapsed();
  }
  QTest::qWait(SETTLE_MS);
  QObject::disconnect(c);
  RefreshTiming t;
  for (qint64 at : fired) t.after_last_edit_ms.push_back(at - last_edit);
  return t;
}

// "None within 30 ms, exactly one by 200 ms."
inline void expect_single_delayed_refresh(const RefreshTiming& t) {
  ASSERT_EQ(t.after_last_edit_ms.size(), 1u);
  EXPECT_GE(t.after_last_edit_ms[0], 30);
  EXPECT_LE(t.after_last_edit_ms[0], 200);
}

}  // namespace tessaly::test
