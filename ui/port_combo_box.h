#pragma once
// A read-only drop-down list of port names that reads the list again each time
// it drops down, so an adapter plugged in later appears.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

namespace zn417 {

class PortComboBox : public QComboBox {
  public:
    using Lister = std::function<std::vector<std::string>()>;

    PortComboBox(Lister lister, QWidget* parent = nullptr);

    // Reads the list again; the chosen name stays chosen while it is listed.
    void refresh();
    void showPopup() override;

  private:
    Lister lister_;
};

}  // namespace zn417
