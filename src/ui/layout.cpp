// The window's regions: header on top, footer at the bottom with its full height, and the
// body card taking what is left between them. Every layout margin and spacing is set here;
// the toolkit's defaults would add their own.
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/bar.hpp"
#include "ui/header.hpp"
#include "ui/launcher_app.hpp"
#include "ui/palette.hpp"
#include "ui/rbtn.hpp"
#include "ui/slider.hpp"

namespace vel::ui {

namespace {

QWidget* frame(QWidget* parent, std::string_view colour) {
    auto* widget = new QWidget(parent);
    paint_background(widget, colour);
    return widget;
}

template <class Layout>
Layout* bare_layout(QWidget* owner, int left, int top, int right, int bottom) {
    auto* layout = new Layout(owner);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

QLabel* label(QWidget* parent, const std::string& text, std::string_view background,
              std::string_view colour, const FontDesc& font) {
    auto* widget = new QLabel(QString::fromStdString(text), parent);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, qcolor(background));
    palette.setColor(QPalette::WindowText, qcolor(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setFont(qfont(font));
    widget->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    widget->setContentsMargins(0, 0, 0, 0);
    widget->setMargin(0);
    return widget;
}

// The card's text view keeps 18 pixels left and right and 4 above and below clear of text,
// outside the scrolled area.
class CardText : public QTextEdit {
  public:
    explicit CardText(QWidget* parent) : QTextEdit(parent) { setViewportMargins(18, 4, 18, 4); }
};

}  // namespace

void LauncherApp::_build() {
    bare_layout<QVBoxLayout>(this, 0, 0, 0, 0);
    _build_header();
    _build_footer();
    _build_body();
}

void LauncherApp::_build_header() {
    head =
        new Header(this, W,
                   {[this] { _toggle_view(); }, [this] { _open(config_value(cfg, "discord_url")); },
                    [this] { _open(config_value(cfg, "facebook_url")); }});
    static_cast<QVBoxLayout*>(layout())->addWidget(head);
}

void LauncherApp::_build_footer() {
    QWidget* footer = frame(this, C_PANEL);
    auto* column = bare_layout<QVBoxLayout>(footer, 24, 0, 24, 18);

    status = label(footer, "Siap.", C_PANEL, C_MUTED, f_small);
    column->addWidget(status);
    column->addSpacing(6);

    auto* bars = new QGridLayout();
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setHorizontalSpacing(6);
    bars->setVerticalSpacing(6);  // below row 0 only
    const int label_w = 6 * QFontMetrics(qfont(f_small)).horizontalAdvance(QLatin1Char('0'));
    const int bar_w = W - 48 - 70;
    auto add_row = [&](int row, const char* name, std::string_view colour) {
        QLabel* caption = label(footer, name, C_PANEL, C_DIM, f_small);
        caption->setFixedWidth(label_w);
        bars->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* bar = new Bar(footer, bar_w, 7, std::string(colour));
        bars->addWidget(bar, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        return bar;
    };
    bar_file = add_row(0, "berkas", C_ORANGE);
    bar_total = add_row(1, "total", C_GREEN);
    bars->setColumnStretch(2, 1);
    column->addLayout(bars);
    column->addSpacing(14);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The caption is centred in the part of the row below 14 pixels, so it sits lower than the
    // buttons' middle.
    auto* caption_box = new QVBoxLayout();
    caption_box->setContentsMargins(0, 14, 0, 0);
    caption_box->setSpacing(0);
    caption_box->addWidget(
        label(footer, "Berkas game disimpan di folder ini.", C_PANEL, C_DIM, f_small), 0,
        Qt::AlignLeft | Qt::AlignVCenter);
    row->addLayout(caption_box);
    row->addStretch(1);
    btn_cancel = new RBtn(
        footer, "BATAL", [this] { on_cancel(); }, "danger", 110, 46, 10, f_btn);
    btn_check = new RBtn(
        footer, "PERIKSA", [this] { on_check(); }, "accent", 140, 46, 10, f_btn);
    btn_play = new RBtn(
        footer, "MAIN", [this] { on_play(); }, "primary", 190, 46, 10, pick_font(12, "bold"));
    row->addWidget(btn_cancel);
    row->addSpacing(10);
    row->addWidget(btn_check);
    row->addSpacing(10);
    row->addWidget(btn_play);
    btn_cancel->set_state(ButtonState::disabled);
    column->addLayout(row);

    static_cast<QVBoxLayout*>(layout())->addWidget(footer);
}

void LauncherApp::_build_body() {
    QWidget* outer = frame(this, C_PANEL);
    auto* outer_box = bare_layout<QVBoxLayout>(outer, 24, 18, 24, 6);
    QWidget* border = frame(outer, C_LINE);
    outer_box->addWidget(border);
    auto* border_box = bare_layout<QVBoxLayout>(border, 1, 1, 1, 1);
    QWidget* card = frame(border, C_CARD);
    border_box->addWidget(card);
    auto* card_box = bare_layout<QHBoxLayout>(card, 0, 0, 0, 0);

    accent = frame(card, C_ORANGE);
    accent->setFixedWidth(5);
    card_box->addWidget(accent);
    QWidget* column = frame(card, C_CARD);
    card_box->addWidget(column, 1);
    card_column = bare_layout<QVBoxLayout>(column, 0, 0, 0, 0);

    // Heading row: the heading, then a 1-pixel rule over the rest of the row, 12 pixels away,
    // centred in the part of the row below 7 pixels.
    QWidget* heading = frame(column, C_CARD);
    auto* heading_box = bare_layout<QHBoxLayout>(heading, 18, 12, 18, 2);
    head_lbl = label(heading, "KABAR TERBARU", C_CARD, C_MUTED, pick_font(9, "bold"));
    heading_box->addWidget(head_lbl);
    heading_box->addSpacing(12);
    auto* rule_box = new QVBoxLayout();
    rule_box->setContentsMargins(0, 7, 0, 0);
    rule_box->setSpacing(0);
    QWidget* rule = frame(heading, C_LINE);
    rule->setFixedHeight(1);
    rule_box->addWidget(rule, 0, Qt::AlignVCenter);
    heading_box->addLayout(rule_box, 1);
    card_column->addWidget(heading);

    _build_slide_frame();

    // The text view: 4 pixels short of the right edge, 12 above the card's bottom.
    QWidget* text_box = frame(column, C_CARD);
    auto* text_margins = bare_layout<QVBoxLayout>(text_box, 0, 0, 4, 12);
    text = new CardText(text_box);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setFocusPolicy(Qt::NoFocus);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setFont(qfont(f_body));
    text->document()->setDocumentMargin(0);
    QPalette palette = text->palette();
    for (auto role : {QPalette::Base, QPalette::Window}) palette.setColor(role, qcolor(C_CARD));
    // Qt draws the insertion cursor in the Text colour: text and cursor are both C_TEXT.
    palette.setColor(QPalette::Text, qcolor(C_TEXT));
    palette.setColor(QPalette::Highlight, qcolor("#e0c48f"));
    palette.setColor(QPalette::HighlightedText, qcolor(C_TEXT));
    text->setPalette(palette);
    text->setAutoFillBackground(true);
    text->viewport()->setAutoFillBackground(true);
    text_margins->addWidget(text);
    card_column->addWidget(text_box, 1);

    // The body sits between header and footer and is the region that gives way.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, outer, 1);
}

void LauncherApp::_build_slide_frame() {
    slide_wrap = frame(card_column->parentWidget(), C_CARD);
    bare_layout<QVBoxLayout>(slide_wrap, 0, 0, 0, 6);  // 6 pixels above the text view
    card_column->addWidget(slide_wrap);
    slider = new Slider(slide_wrap, SLIDER_W, SLIDER_H, timings.slide_interval);
    slide_wrap->layout()->addWidget(slider);
    slide_wrap->hide();
}

}  // namespace vel::ui
