#pragma once
// A lamp: a filled circle of one colour, as the window shows the connection
// and sensor states. Promoted from a plain QWidget in the Designer form.

#include <QColor>
#include <QWidget>

class Lamp : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor fillColour READ fillColour WRITE setFillColour)

 public:
  explicit Lamp(QWidget* parent = nullptr);

  QColor fillColour() const { return fill_; }
  void setFillColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
};
