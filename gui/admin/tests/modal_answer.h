// Answers to the modal dialogs a test makes run: the answer comes from the dialog's own event
// loop, once it shows.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace admintest {

// Answers the next modal dialog of type T (once it shows) with `answer`, from the event loop
// that its exec() runs.
template <class T> class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(T&)> answer) : answer_(std::move(answer)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll_.stop();
            answered_ = true;
            answer_(*dialog);
        });
        poll_.start(5);
    }
    bool answered() const { return answered_; }

  private:
    std::function<void(T&)> answer_;
    QTimer poll_;
    bool answered_ = false;
};

} // namespace admintest
