/*
 * Builds the labelled slider row. The slider holds the value, and _on_change copies each change
 * into the number label before re-emitting it as the row's own valueChanged, so blocking the row's
 * signals silences listeners while the label still follows.
 */
#include "app/ui/panels/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <cmath>

namespace tessaly {

LabeledSlider::LabeledSlider(const QString& label, int minimum, int maximum, int value, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);

  _name = new QLabel(label, this);
  _name->setFixedWidth(NAME_WIDTH);
  _slider = new QSlider(Qt::Horizontal, this);
  _value = new QLabel(this);
  _value->setFixedWidth(VALUE_WIDTH);
  _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  row->addWidget(_name);
  row->addWidget(_slider, 1);
  row->addWidget(_value);

  _slider->setRange(minimum, maximum);
  _slider->setValue(value);
  // Read back from the slider, so the label shows the value after the slider's clamping.
  _value->setText(QString::number(_slider->value()));
  // Connected last, so building the row emits nothing.
  connect(_slider, &QSlider::valueChanged, this, &LabeledSlider::_on_change);
}

int LabeledSlider::value() const {
  return _slider->value();
}

void LabeledSlider::set_value(int v) {
  _slider->setValue(v);
}

void LabeledSlider::reset() {
  set_value(0);
}

void LabeledSlider::_on_change(int v) {
  _value->setText(QString::number(v));
  emit valueChanged(v);
}

void load_slider(LabeledSlider* slider, double v) {
  // Blocks the row, not its slider, so _on_change still runs and the label updates while the row's
  // valueChanged is dropped. Restoring the earlier state keeps any outer block in force.
  const bool was_blocked = slider->blockSignals(true);
  // std::lround rounds halves away from zero: 2.5 loads as 3 and -2.5 as -3.
  slider->set_value(static_cast<int>(std::lround(v)));
  slider->blockSignals(was_blocked);
}

}  // namespace tessaly
