// Answers the modal message boxes a widget test runs into: each box that
// appears is recorded (title, text, informative text) and answered with the
// button whose text is next in line, else closed with Escape.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <deque>

namespace tessaly::test {

struct SeenBox {
  QString title, text, informative;
};

class ModalBoxes {
 public:
  static constexpr int POLL_MS = 10;

  ModalBoxes() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start(POLL_MS);
  }
  // The button text to press on the next box (in order).
  void press_next(const QString& button_text) { presses_.push_back(button_text); }
  const std::vector<SeenBox>& seen() const { return seen_; }

 private:
  void answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    seen_.push_back({box->windowTitle(), box->text(), box->informativeText()});
    QString wanted;
    if (!presses_.empty()) {
      wanted = presses_.front();
      presses_.pop_front();
    }
    for (QAbstractButton* b : box->buttons()) {
      if (!wanted.isEmpty() && b->text() == wanted) {
        b->click();
        return;
      }
    }
    box->reject();
  }

  QTimer timer_;
  std::deque<QString> presses_;
  std::vector<SeenBox> seen_;
};

}  // namespace tessaly::test
