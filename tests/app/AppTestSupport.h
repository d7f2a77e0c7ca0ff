#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace zida::app::test {

// The one application object of the test program, made offscreen with its
// own settings folder so that nothing of the user's is read or written.
QApplication& App();

// Answers the next message box with `button` once it shows, and records its text.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Runs `action` on the next modal window that shows (a dialog of long work).
void OnNextModal(std::function<void(QWidget*)> action);

// Saves a picture of the widget into the build folder's screenshots.
QString SaveScreenshot(QWidget& widget, const QString& name);

// Runs `action` once on the first modal window of type T, polling until the
// object goes (so that a window that never came cannot catch a later test's).
class OnModal {
 public:
  template <typename T>
  static std::unique_ptr<OnModal> Of(std::function<void(T*)> action) {
    auto watch = std::unique_ptr<OnModal>(new OnModal);
    auto alive = watch->alive_;
    watch->timer_->callOnTimeout([alive, action, timer = watch->timer_] {
      if (!*alive) return;
      if (T* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
        timer->stop();
        *alive = false;
        action(window);
      }
    });
    watch->timer_->start(10);
    return watch;
  }
  ~OnModal() {
    *alive_ = false;
    timer_->deleteLater();
  }
  bool Done() const { return !timer_->isActive(); }

 private:
  OnModal() : alive_(std::make_shared<bool>(true)), timer_(new QTimer) {}
  std::shared_ptr<bool> alive_;
  QTimer* timer_;
};

}  // namespace zida::app::test
