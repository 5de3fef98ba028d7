// The pages' IPv4 address field: four boxes of 0 to 255 separated by dots, as the system's
// address control shows it. Typing refuses what is no number of 0 to 255; a dot or a third
// digit moves on to the next box. The address is read as the number of boxes filled and the
// value of all four (an empty box counts 0, a value above 255 that reached a box is clamped).
#pragma once
#include <QFrame>

#include <array>
#include <cstdint>

class QLineEdit;

namespace gui {

class CMmiIpAddressCtrl : public QFrame {
    Q_OBJECT

  public:
    explicit CMmiIpAddressCtrl(QWidget* parent = nullptr);

    // Fills all four boxes; first octet in the top byte.
    void SetAddress(uint32_t address);
    void ClearAddress();
    // The value of the four boxes; the number of boxes filled (0 to 4).
    int32_t GetAddress(uint32_t& address) const;
    bool IsBlank() const;
    // One to three boxes filled.
    bool IsPartlyFilled() const;
    QLineEdit* Field(int32_t index) const { return fields_[size_t(index)]; }

  signals:
    void addressEdited();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::array<QLineEdit*, 4> fields_{};
};

} // namespace gui
