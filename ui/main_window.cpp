#include "ui/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "batch/run_batch.h"
#include "ui/display_text.h"
#include "ui/folder_picker.h"
#include "ui/log_view.h"

namespace txtenc::ui {
namespace {

// The client area that the window's outer size of 494 x 301 leaves with a classic
// fixed frame (3 px borders, a 26 px caption bar).
constexpr int kClientWidth = 488;
constexpr int kClientHeight = 272;
constexpr int kFontPixels = 11;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

class ButtonCaption : public CaptionButton {
 public:
  explicit ButtonCaption(QPushButton* button) : button_(button) {}
  void SetCaption(const std::string& caption) override {
    button_->setText(QString::fromStdString(caption));
  }

 private:
  QPushButton* button_;
};

// The log box as a run on a worker thread sees it: each append is carried out on the
// window's thread while the worker waits. An append from a run that has been stopped
// is dropped there, in the same order as the click that stopped it.
class WorkerSideLog : public RunWindow {
 public:
  WorkerSideLog(MainWindow* window, std::stop_token stop)
      : window_(window), stop_(std::move(stop)) {}

  void AppendLog(const std::string& text) override {
    QMetaObject::invokeMethod(
        window_,
        [&] {
          if (!stop_.stop_requested()) window_->AppendToLog(text);
        },
        Qt::BlockingQueuedConnection);
  }

 private:
  MainWindow* window_;
  std::stop_token stop_;
};

// The desktop's default family at 11 pixels, unless that family has no Chinese of
// its own: then its Latin letters (often much wider than a Chinese font's) sit beside
// Chinese from a fallback font and "GBK（gb2312）" no longer fits its option. A Chinese
// UI family is taken instead, as a Chinese desktop would have it.
QFont WindowFont() {
  QFont font = QApplication::font();
  if (!QFontDatabase::writingSystems(font.family()).contains(QFontDatabase::SimplifiedChinese)) {
    static const char* const kChineseFamilies[] = {"Noto Sans CJK SC", "Source Han Sans SC",
                                                   "WenQuanYi Micro Hei", "WenQuanYi Zen Hei",
                                                   "Droid Sans Fallback"};
    QString chosen;
    for (const char* family : kChineseFamilies) {
      if (QFontDatabase::hasFamily(Q(family))) {
        chosen = Q(family);
        break;
      }
    }
    if (chosen.isEmpty()) {
      const QStringList any = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
      if (!any.isEmpty()) chosen = any.first();
    }
    if (!chosen.isEmpty()) font.setFamily(chosen);
  }
  font.setPixelSize(kFontPixels);
  return font;
}

// Whether a control's caption fits the box the form gives it, as its style draws it.
bool CaptionFits(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    return label->heightForWidth(label->width()) <= label->height();
  }
  if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
    const QSize hint = radio->sizeHint();
    return hint.width() <= radio->width() && hint.height() <= radio->height();
  }
  if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return text.width() + margin + 2 * frame <= button->width() &&
           text.height() + 2 * frame <= button->height();
  }
  return true;
}

// With an unusual font a caption may still not fit: that control alone gets a
// smaller font, so that no caption is ever cut.
void ShrinkUntilCaptionFits(QWidget* widget) {
  constexpr int kSmallestPixels = 8;
  while (!CaptionFits(widget) && widget->font().pixelSize() > kSmallestPixels) {
    QFont smaller = widget->font();
    smaller.setPixelSize(smaller.pixelSize() - 1);
    widget->setFont(smaller);
  }
}

// The maker link as one stop for the keyboard: Tab reaches it and leaves it again
// (a stock label would stop once on itself and once on its link), Enter or Space
// opens it, and a focus frame shows where the keyboard is.
class LinkLabel : public QLabel {
 public:
  explicit LinkLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
  void keyPressEvent(QKeyEvent* event) override {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      emit linkActivated(QStringLiteral("home"));
      return;
    }
    QLabel::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    const QSize text = sizeHint().boundedTo(size());
    option.rect = QStyle::alignedRect(layoutDirection(), alignment(), text, contentsRect());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
};

// Screen readers announce the window as a frame, as they do any application's main
// window, rather than as an anonymous part of one.
QAccessibleInterface* WindowAccessible(const QString&, QObject* object) {
  if (auto* window = dynamic_cast<MainWindow*>(object)) {
    return new QAccessibleWidget(window, QAccessible::Window);
  }
  return nullptr;
}

template <typename Widget>
Widget* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(Q(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      picker_(&PickFolder) {
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(&WindowAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setWindowTitle(Q(kWindowTitle));
  setFixedSize(kClientWidth, kClientHeight);
  // The controls' positions and sizes were laid out for a 12-pixel default GUI font;
  // keep the desktop's default family at that size so that every caption fits.
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  folderLabel_ = Place<QLabel>(this, "folderLabel", 16, 16, 56, 32);
  folderLabel_->setText(Q("文件目录："));
  folderLabel_->setWordWrap(true);
  folderLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  folderBox_ = Place<QLineEdit>(this, "folderBox", 80, 8, 296, 40);
  folderLabel_->setBuddy(folderBox_);  // a screen reader names the box by its label

  browseButton_ = Place<QPushButton>(this, "browseButton", 384, 8, 72, 48);
  browseButton_->setText(Q("浏览"));

  targetLabel_ = Place<QLabel>(this, "targetLabel", 8, 72, 136, 32);
  targetLabel_->setText(Q("需要改成什么编码格式："));
  targetLabel_->setWordWrap(true);
  targetLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  utf8Option_ = Place<QRadioButton>(this, "utf8Option", 155, 73, 64, 24);
  utf8Option_->setText(Q("UTF-8"));
  gbkOption_ = Place<QRadioButton>(this, "gbkOption", 231, 72, 104, 24);
  gbkOption_->setText(Q("GBK（gb2312）"));
  auto* options = new QButtonGroup(this);
  options->setExclusive(true);
  options->addButton(utf8Option_);
  options->addButton(gbkOption_);
  utf8Option_->setChecked(true);

  startStopButton_ = Place<QPushButton>(this, "startStopButton", 368, 72, 104, 40);
  startStopButton_->setText(Q(kStartCaption));

  logBox_ = Place<LogView>(this, "logBox", 8, 112, 344, 152);
  logBox_->setText(Q(kLogInitialText));
  logBox_->setAccessibleName(Q(kLogAccessibleName));

  makerLink_ = Place<LinkLabel>(this, "makerLink", 360, 152, 128, 32);
  makerLink_->setText(QStringLiteral("<a href=\"home\">%1</a>").arg(Q(kMakerCaption)));

  for (QWidget* captioned : std::initializer_list<QWidget*>{
           folderLabel_, browseButton_, targetLabel_, utf8Option_, gbkOption_, startStopButton_}) {
    ShrinkUntilCaptionFits(captioned);
  }

  caption_ = std::make_unique<ButtonCaption>(startStopButton_);
  control_ = std::make_unique<RunControl>(*caption_, [this] {
    // The run works on the folder and target shown at the click, whatever is typed
    // or chosen while it runs.
    RunRequest request{FolderText(), Utf8Checked() ? Target::kUtf8 : Target::kGbk};
    return [this, request = std::move(request)](std::stop_token stop) {
      WorkerSideLog log(this, stop);
      RunBatch(request, log, stop);
    };
  });

  connect(browseButton_, &QPushButton::clicked, this, &MainWindow::Browse);
  connect(startStopButton_, &QPushButton::clicked, this, [this] {
    if (!closing_) control_->ToggleRun();
  });
  connect(makerLink_, &QLabel::linkActivated, this, &MainWindow::OpenHomePage);
}

MainWindow::~MainWindow() { StopAndWaitForRuns(); }

void MainWindow::StopAndWaitForRuns() {
  closing_ = true;
  control_->StopAll();
  // The runs may be waiting for this thread to carry out a call: keep serving
  // events until every run has reached its safe point.
  while (control_->AnyRunning()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

std::string MainWindow::FolderText() const { return folderBox_->text().toStdString(); }

bool MainWindow::Utf8Checked() const { return utf8Option_->isChecked(); }

void MainWindow::AppendToLog(const std::string& text) { logBox_->Append(DisplayText(text)); }

void MainWindow::closeEvent(QCloseEvent* event) {
  StopAndWaitForRuns();
  event->accept();
}

void MainWindow::Browse() {
  const std::string chosen = picker_(this);
  if (!chosen.empty()) folderBox_->setText(QString::fromStdString(chosen));
}

void MainWindow::OpenHomePage() {
  const QString page = QDir(QCoreApplication::applicationDirPath()).filePath(Q(kHomePage));
  const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(page));
  if (opener_) {
    opener_(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

}  // namespace txtenc::ui
