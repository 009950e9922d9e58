// The one-click preset panel: six buttons, each taking the active photo from
// raw to a finished document photo of a size and a plain background colour
// (straighten, crop around the head, cut out in a worker thread, compose on
// the colour, switch the automatic colour corrections off, whiten +3).
#pragma once

#include "app/core/one_click.h"
#include "app/core/photo_state.h"
#include "app/ui/panels/cutout_thread.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tessaly {

// The first photo size of PHOTO_SPECS with that name, or none.
std::optional<PhotoSpec> _find_spec(const QString& name);

// The one-click panel's cutout worker.
class AutoCutoutWorker : public CutoutThread {
  Q_OBJECT

 public:
  using CutoutThread::CutoutThread;
};

class AutoPanel : public QWidget {
  Q_OBJECT

 public:
  explicit AutoPanel(ImageState& state, QWidget* parent = nullptr);
  ~AutoPanel() override;

  ImageState& state;
  std::vector<QPushButton*> btns;  // the six presets in table order

  // The cutout and crop-rectangle functions (the engine's by default;
  // tests put quick ones in).
  void set_cutout_function(CutoutFn fn) { _cutout_fn = std::move(fn); }
  void set_crop_rect_function(CropRectFn fn) { _crop_rect_fn = std::move(fn); }

  // The latest worker while it exists (it deletes itself when finished).
  AutoCutoutWorker* worker() const { return _worker; }
  bool is_cutting_out() const { return _pending.has_value(); }

 signals:
  void status(const QString& text);
  void refresh();
  void cutout_done();

 public slots:
  // Runs the preset of that label (the buttons call it).
  void _on_preset(const QString& label);
  // The worker's result and failure, on the user-interface thread.
  void _on_cutout_done(const cv::Mat& bgra);
  void _on_cutout_failed(const QString& msg);

 private:
  // The request whose cutout runs: the preset, and the slot and crop region
  // it was made from (a result for another slot or photo is dropped).
  struct Pending {
    QString label;
    QString bg_name;
    int slot = 0;
    cv::Mat crop_region;
  };

  void _disable_buttons(bool disabled);
  // Why the result of that request no longer fits the slot shown (another
  // slot, or the photo or its crop changed), or none when it does.
  std::optional<QString> _stale_reason(const Pending& p) const;
  void _show_crop_error(const OneClickCropError& e);

  QPointer<AutoCutoutWorker> _worker;
  std::optional<Pending> _pending;
  CutoutFn _cutout_fn = default_cutout_function();
  CropRectFn _crop_rect_fn = default_crop_rect_function();
};

}  // namespace tessaly
