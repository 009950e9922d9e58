/*
 * Builds the controls for a time stamp and a free text drawn on the photo, and turns their choices
 * into settings for the rest of the program. Each control change updates the panel's own fields
 * and, while the matching check box is ticked, emits time_watermark_changed or
 * text_overlay_changed with the full current settings. Unticking emits a null text, which
 * LayoutPanel::set_time_watermark and set_text_overlay read as no stamp or no overlay. Positions
 * arrive from outside through set_time_watermark_pos and set_text_overlay_pos, clamped to 0..1,
 * and apply_time_stamp and apply_text_overlay draw the same settings onto a given image.
 */
#include "app/ui/panels/text_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaly {

namespace {

// percent_text_to_fraction turns "1.5%" to "5.0%" into 0.015 to 0.05, inside the 0.005..0.15 range
// LayoutPanel clamps the stamp scale to, so each item here reaches the sheet unchanged.
const QStringList WM_SIZE_ITEMS{"1.5%", "2.0%", "2.5%", "3.0%", "3.5%", "4.0%", "4.5%", "5.0%"};
const QString WM_SIZE_INITIAL = QStringLiteral("2.5%");
// "15%", the largest, becomes a scale of 0.15.
const QStringList OV_SIZE_ITEMS{"3%", "4%", "5%", "6%", "7%", "8%", "9%", "10%", "12%", "15%"};
const QString OV_SIZE_INITIAL = QStringLiteral("6%");
// Widths run from 1 px to this maximum; the initial 2 px is row 1, since the first row is "1px".
constexpr int OV_STROKE_WIDTH_MAX = 10;
constexpr int OV_STROKE_WIDTH_INITIAL = 2;

// Only the orientation button's checked state sets TextOverlayStyle::vertical; these texts just
// show it and are swapped by _on_ov_orient_toggled.
const QString ORIENT_HORIZONTAL = QStringLiteral("≡");
const QString ORIENT_VERTICAL = QStringLiteral("‖");
// Appended after each button's own look; the leading space keeps the two rules apart, and the
// checked rule gives a pressed style button its blue background.
const QString CHECKED_LOOK = QStringLiteral(
    " QToolButton:checked{background:#3a7bd5; color:white; "
    "border-radius:3px;}");

// A dragged position outside the photo is pulled back to its edge: -0.2 becomes 0 and 1.3 becomes
// 1.
double clamp01(double v) {
  return std::max(0.0, std::min(1.0, v));
}

// "2.5%" -> 0.025: the text less its trailing "%" signs, over 100.
double percent_text_to_fraction(QString text) {
  while (text.endsWith(QLatin1Char('%'))) text.chop(1);
  return text.toDouble() / 100.0;
}

// "2px" -> 2: the text less its trailing "p" and "x" letters.
int pixel_text_to_int(QString text) {
  while (text.endsWith(QLatin1Char('p')) || text.endsWith(QLatin1Char('x'))) text.chop(1);
  // "12px" gives 12; only trailing letters are removed, and unreadable text gives 0.
  return text.toInt();
}

// The trimmed text, or a null text when nothing is left.
QString trimmed_or_none(const QString& text) {
  // A text of spaces alone becomes null, so a blank entry means no overlay instead of an invisible
  // one.
  const QString t = text.trimmed();
  return t.isEmpty() ? QString() : t;
}

// Each row shows the colour's name and carries its Rgb as item data, which combo_rgb reads back
// from the current row.
void fill_colors(QComboBox* combo, const std::vector<NamedRgb>& colors) {
  for (const NamedRgb& c : colors) combo->addItem(c.name, QVariant::fromValue(c.rgb));
}

Rgb combo_rgb(const QComboBox* combo) {
  return combo->currentData().value<Rgb>();
}

QToolButton* make_style_button(QWidget* parent, const QString& text, const QString& look, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setCheckable(true);
  button->setText(text);
  button->setStyleSheet(look + CHECKED_LOOK);
  button->setToolTip(tip);
  return button;
}

}  // namespace

const std::vector<NamedRgb>& TEXT_COLORS() {
  // Built once on first call; black must stay last, because the stroke colour list moves the last
  // entry to the front as its default.
  static const std::vector<NamedRgb> colors{
      {QStringLiteral("白色"), {255, 255, 255}}, {QStringLiteral("黄色"), {255, 255, 0}},
      {QStringLiteral("红色"), {255, 0, 0}},     {QStringLiteral("绿色"), {0, 170, 0}},
      {QStringLiteral("蓝色"), {0, 0, 255}},     {QStringLiteral("黑色"), {0, 0, 0}},
  };
  return colors;
}

const std::vector<FontChoice>& TEXT_FONT_FAMILIES() {
  static const std::vector<FontChoice> fonts = [] {
    // The brush script entry comes first with its own display name and family; each of the eight
    // others uses one name for both.
    std::vector<FontChoice> list{{BRUSH_SCRIPT_DISPLAY_NAME, BRUSH_SCRIPT_FAMILY}};
    for (const char* name : {"微软雅黑", "宋体", "黑体", "楷体", "仿宋", "隶书", "幼圆", "华文行楷"})
      list.push_back({QString::fromUtf8(name), QString::fromUtf8(name)});
    return list;
  }();
  return fonts;
}

// With zero margins, the time stamp rows sit above the text rows, and the final stretch keeps them
// at the top of a taller panel.
TextPanel::TextPanel(ImageState& state_in, QWidget* parent) : QWidget(parent), state(state_in) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(6);
  _build_time_stamp_rows(root);
  _build_text_rows(root);
  root->addStretch(1);
}

void TextPanel::_build_time_stamp_rows(QVBoxLayout* root) {
  chk_time_watermark = new QCheckBox(QStringLiteral("时间水印"), this);
  chk_time_watermark->setToolTip(
      QStringLiteral("勾选后照片上显示当前时间水印（可拖动位置），如 2026年8月11日 19:51；"
                     "排版大图（整版）与保存/"
                     "打印单张照片时，水印都会印到每张照片上（如养老保险年审等场景）"));
  connect(chk_time_watermark, &QCheckBox::toggled, this, &TextPanel::_on_time_watermark_toggled);
  root->addWidget(chk_time_watermark);

  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  cmb_wm_size = new QComboBox(this);
  cmb_wm_size->addItems(WM_SIZE_ITEMS);
  cmb_wm_size->setCurrentText(WM_SIZE_INITIAL);
  cmb_wm_size->setToolTip(QStringLiteral("水印字号：相对照片短边的百分比（默认 2.5%）"));
  cmb_wm_color = new QComboBox(this);
  fill_colors(cmb_wm_color, TEXT_COLORS());
  cmb_wm_color->setToolTip(QStringLiteral("水印文字颜色（默认白色，配黑色描边）"));
  row->addWidget(new QLabel(QStringLiteral("字号"), this));
  row->addWidget(cmb_wm_size);
  row->addWidget(new QLabel(QStringLiteral("颜色"), this));
  row->addWidget(cmb_wm_color);
  row->addStretch(1);
  root->addLayout(row);

  // Connected only after the initial size is chosen, so building the panel emits no stamp
  // settings.
  connect(cmb_wm_size, &QComboBox::currentIndexChanged, this, &TextPanel::_on_wm_style_changed);
  connect(cmb_wm_color, &QComboBox::currentIndexChanged, this, &TextPanel::_on_wm_style_changed);
}

void TextPanel::_build_text_rows(QVBoxLayout* root) {
  auto* font_row = new QHBoxLayout();
  font_row->setSpacing(4);
  chk_add_text = new QCheckBox(QStringLiteral("添加文字"), this);
  chk_add_text->setToolTip(
      QStringLiteral("勾选后在照片上叠加自定义文字（可拖动位置），如\"毕业留影\"\"生日留影\"；"
                     "排版大图（整版）与保存/打印单张照片时，文字都会印到每张照片上"));
  connect(chk_add_text, &QCheckBox::toggled, this, &TextPanel::_on_add_text_toggled);
  cmb_ov_family = new QComboBox(this);
  for (const FontChoice& f : TEXT_FONT_FAMILIES()) cmb_ov_family->addItem(f.display_name, f.family);
  // findData gives -1 when no row carries that family; max(0, …) then falls back to the first row.
  cmb_ov_family->setCurrentIndex(std::max(0, cmb_ov_family->findData(BRUSH_SCRIPT_FAMILY)));
  cmb_ov_family->setToolTip(QStringLiteral("文字字体"));
  font_row->addWidget(chk_add_text);
  font_row->addWidget(new QLabel(QStringLiteral("字体"), this));
  font_row->addWidget(cmb_ov_family, 1);
  root->addLayout(font_row);

  edit_add_text = new QLineEdit(this);
  edit_add_text->setMaxLength(MAX_OVERLAY_CHARS);
  edit_add_text->setPlaceholderText(QStringLiteral("输入文字，如：毕业留影"));
  connect(edit_add_text, &QLineEdit::textChanged, this, &TextPanel::_on_add_text_edited);
  root->addWidget(edit_add_text);

  auto* style_row = new QHBoxLayout();
  style_row->setSpacing(4);
  cmb_ov_color = new QComboBox(this);
  cmb_ov_color->setMinimumContentsLength(2);
  fill_colors(cmb_ov_color, TEXT_COLORS());
  cmb_ov_color->setToolTip(QStringLiteral("文字颜色（默认白色）"));
  cmb_ov_size = new QComboBox(this);
  cmb_ov_size->addItems(OV_SIZE_ITEMS);
  cmb_ov_size->setCurrentText(OV_SIZE_INITIAL);
  cmb_ov_size->setToolTip(QStringLiteral("文字字号：相对照片短边的百分比（默认 6%）"));
  btn_ov_orient = make_style_button(this, ORIENT_HORIZONTAL, QStringLiteral("QToolButton{font-size:14px;}"),
                                    QStringLiteral("横排/竖排：≡ 表示横排，‖ 表示竖排（从上到下逐字排列）"));
  btn_ov_italic =
      make_style_button(this, QStringLiteral("I"), QStringLiteral("QToolButton{font-style:italic; font-size:14px;}"),
                        QStringLiteral("斜体"));
  btn_ov_bold =
      make_style_button(this, QStringLiteral("B"), QStringLiteral("QToolButton{font-weight:bold; font-size:14px;}"),
                        QStringLiteral("加粗"));
  style_row->addWidget(new QLabel(QStringLiteral("颜色"), this));
  style_row->addWidget(cmb_ov_color);
  style_row->addWidget(cmb_ov_size);
  style_row->addWidget(btn_ov_orient);
  style_row->addWidget(btn_ov_italic);
  style_row->addWidget(btn_ov_bold);
  style_row->addStretch(1);
  root->addLayout(style_row);

  auto* stroke_row = new QHBoxLayout();
  stroke_row->setSpacing(4);
  chk_ov_stroke = new QCheckBox(QStringLiteral("描边"), this);
  chk_ov_stroke->setChecked(true);
  chk_ov_stroke->setToolTip(QStringLiteral("为文字加描边，增强可读性"));
  cmb_ov_stroke_color = new QComboBox(this);
  // Black, the last colour, goes first and the rest follow in order: white, yellow, red, green,
  // blue, black becomes black, white, yellow, red, green, blue, so the default row 0 is black.
  std::vector<NamedRgb> stroke_colors{TEXT_COLORS().back()};  // black first
  stroke_colors.insert(stroke_colors.end(), TEXT_COLORS().begin(), TEXT_COLORS().end() - 1);
  fill_colors(cmb_ov_stroke_color, stroke_colors);
  cmb_ov_stroke_color->setToolTip(QStringLiteral("描边颜色（默认黑色）"));
  cmb_ov_stroke_width = new QComboBox(this);
  for (int w = 1; w <= OV_STROKE_WIDTH_MAX; ++w) cmb_ov_stroke_width->addItem(QStringLiteral("%1px").arg(w));
  // The row is the width less one: row 1 holds "2px".
  cmb_ov_stroke_width->setCurrentIndex(OV_STROKE_WIDTH_INITIAL - 1);
  cmb_ov_stroke_width->setToolTip(QStringLiteral("描边宽度（像素，默认 2px）"));
  stroke_row->addWidget(chk_ov_stroke);
  stroke_row->addWidget(new QLabel(QStringLiteral("描边色"), this));
  stroke_row->addWidget(cmb_ov_stroke_color);
  stroke_row->addWidget(new QLabel(QStringLiteral("宽"), this));
  stroke_row->addWidget(cmb_ov_stroke_width);
  stroke_row->addStretch(1);
  root->addLayout(stroke_row);

  // Connected after every initial value is set, so building emits nothing; orientation goes
  // through its own slot, which swaps the button text before emitting.
  connect(cmb_ov_family, &QComboBox::currentIndexChanged, this, &TextPanel::_on_ov_style_changed);
  connect(cmb_ov_size, &QComboBox::currentIndexChanged, this, &TextPanel::_on_ov_style_changed);
  connect(btn_ov_italic, &QToolButton::toggled, this, &TextPanel::_on_ov_style_changed);
  connect(btn_ov_bold, &QToolButton::toggled, this, &TextPanel::_on_ov_style_changed);
  connect(btn_ov_orient, &QToolButton::toggled, this, &TextPanel::_on_ov_orient_toggled);
  connect(cmb_ov_color, &QComboBox::currentIndexChanged, this, &TextPanel::_on_ov_style_changed);
  connect(chk_ov_stroke, &QCheckBox::toggled, this, &TextPanel::_on_ov_style_changed);
  connect(cmb_ov_stroke_color, &QComboBox::currentIndexChanged, this, &TextPanel::_on_ov_style_changed);
  connect(cmb_ov_stroke_width, &QComboBox::currentIndexChanged, this, &TextPanel::_on_ov_style_changed);
}

// ---- Time stamp.

QString TextPanel::_gen_wm_text() const {
  // Read once, when the stamp is ticked: the text keeps that moment until the box is ticked again,
  // with month and day unpadded and the time as 24-hour HH:mm.
  const QDateTime now = clock_();
  const QDate d = now.date();
  return QStringLiteral("%1年%2月%3日 %4")
      .arg(d.year())
      .arg(d.month())
      .arg(d.day())
      .arg(now.time().toString(QStringLiteral("HH:mm")));
}

double TextPanel::_current_wm_scale() const {
  return percent_text_to_fraction(cmb_wm_size->currentText());
}

Rgb TextPanel::_current_wm_color() const {
  return combo_rgb(cmb_wm_color);
}

void TextPanel::_emit_wm() {
  emit time_watermark_changed(_wm_text, _wm_nx, _wm_ny, _wm_scale, _wm_color);
}

void TextPanel::_on_time_watermark_toggled(bool on) {
  // Unticking sends a null text, so the receiver drops the stamp; each tick makes a fresh text
  // from the clock.
  _wm_text = on ? _gen_wm_text() : QString();
  _emit_wm();
}

void TextPanel::_on_wm_style_changed() {
  // Stored even while unticked, so a later tick sends the size and colour chosen meanwhile.
  _wm_scale = _current_wm_scale();
  _wm_color = _current_wm_color();
  if (chk_time_watermark->isChecked()) _emit_wm();
}

void TextPanel::set_time_watermark_pos(double nx, double ny) {
  // Stored even while unticked, so the stamp reappears where it was last dragged.
  _wm_nx = clamp01(nx);
  _wm_ny = clamp01(ny);
  if (chk_time_watermark->isChecked()) _emit_wm();
}

cv::Mat TextPanel::apply_time_stamp(const cv::Mat& img) const {
  // _wm_text is null whenever the box is unticked, so no check box test is needed; the image comes
  // back as passed.
  if (img.empty() || _wm_text.isEmpty()) return img;
  return draw_time_stamp(img, _wm_text, _wm_nx, _wm_ny, _wm_scale, _wm_color);
}

// ---- Free text.

TextOverlayStyle TextPanel::_current_ov_style() const {
  TextOverlayStyle s;
  s.text = _ov_text;
  s.nx = _ov_nx;
  s.ny = _ov_ny;
  const QVariant family = cmb_ov_family->currentData();
  // Falls back to the shown text for a row without data; every row built here carries its family
  // as data.
  s.family = family.isValid() ? family.toString() : cmb_ov_family->currentText();
  s.scale = percent_text_to_fraction(cmb_ov_size->currentText());
  s.italic = btn_ov_italic->isChecked();
  s.bold = btn_ov_bold->isChecked();
  s.color = combo_rgb(cmb_ov_color);
  s.stroke = chk_ov_stroke->isChecked();
  s.stroke_color = combo_rgb(cmb_ov_stroke_color);
  s.stroke_width = pixel_text_to_int(cmb_ov_stroke_width->currentText());
  s.vertical = btn_ov_orient->isChecked();
  return s;
}

void TextPanel::_emit_ov() {
  emit text_overlay_changed(_current_ov_style());
}

void TextPanel::_on_add_text_toggled(bool on) {
  // Ticking picks up text typed while unticked; emits even when that text is blank, which
  // receivers treat as no overlay.
  _ov_text = on ? trimmed_or_none(edit_add_text->text()) : QString();
  _emit_ov();
}

void TextPanel::_on_add_text_edited(const QString& text) {
  // Text typed while unticked stays in the edit box only and is read at the next tick.
  if (!chk_add_text->isChecked()) return;
  _ov_text = trimmed_or_none(text);
  _emit_ov();
}

void TextPanel::_on_ov_style_changed() {
  if (chk_add_text->isChecked()) _emit_ov();
}

void TextPanel::_on_ov_orient_toggled(bool vertical) {
  // The new symbol is set before _on_ov_style_changed emits, and it emits only while the text box
  // is ticked.
  btn_ov_orient->setText(vertical ? ORIENT_VERTICAL : ORIENT_HORIZONTAL);
  _on_ov_style_changed();
}

void TextPanel::set_text_overlay_pos(double nx, double ny) {
  _ov_nx = clamp01(nx);
  _ov_ny = clamp01(ny);
  // Dragging with no text sends nothing, while the other changes emit even with a null text.
  if (chk_add_text->isChecked() && !_ov_text.isEmpty()) _emit_ov();
}

cv::Mat TextPanel::apply_text_overlay(const cv::Mat& img) const {
  // Checks the box as well as the text, then draws from the controls' current values, not from the
  // style last emitted.
  if (img.empty() || !chk_add_text->isChecked() || _ov_text.isEmpty()) return img;
  return draw_text_overlay(img, _current_ov_style());
}

}  // namespace tessaly
