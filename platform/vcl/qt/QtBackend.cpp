// The Qt 6 Widgets back end: a shown form and its controls become widgets.
//
// The component model stays the truth. Model changes reach the widgets through the form's
// observer and a full pass at every loop step; a user's clicks, typing and scrolling on the
// widgets end in the same model calls the headless back end makes (TUiBackend::ClickControl,
// TypeIntoControl, ScrollControlToEnd), so the engine sees the same events either way. An
// input script's actions arrive as input events sent to the widgets.
//
// Built as its own library, loaded by ChooseUi only when Qt is chosen.
#include <dlfcn.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStringDecoder>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <QWindow>
#include <QDrag>
#include <QMenu>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QStyle>
#include <QWheelEvent>
#include <QFont>
#include <QPalette>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/GlassControls.h"
#include "vcl/HtmlPage.h"
#include "vcl/MessageDialogs.h"
#include "vcl/MessageLoop.h"
#include "vcl/TreeNodes.h"
#include "win32/codepage.h"
#include "win32/dialog.h"
#include "win32/msgbox.h"

namespace vcl {

namespace {

bool Ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// The forms layer and the engine hold text in the machine's ANSI code page (the machine
// profile's); the widgets hold it as UTF-16. Q and S convert between the two.
QString Q(const std::string& s) {
    if (Ascii(s.data(), s.size())) return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
    const int size = static_cast<int>(std::min<size_t>(s.size(), INT32_MAX));
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), size, wide.data(), n);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

// A character the code page cannot hold becomes "?", as typing it into an ANSI window does.
std::string S(const QString& s) {
    if (s.isEmpty()) return {};
    const auto* wide = reinterpret_cast<const char16_t*>(s.utf16());
    const int size = static_cast<int>(std::min<qsizetype>(s.size(), INT32_MAX));
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, size, out.data(), n, nullptr, nullptr);
    return out;
}

// Positions in an edit: the widget counts characters, the model bytes of the code page.
int32_t AnsiBytes(const QString& text, int chars) {
    return static_cast<int32_t>(S(text.left(std::clamp<int>(chars, 0, static_cast<int>(text.size())))).size());
}
int WidgetChars(const std::string& ansi, int32_t bytes) {
    return static_cast<int>(Q(ansi.substr(0, static_cast<size_t>(std::clamp<int32_t>(bytes, 0, static_cast<int32_t>(ansi.size()))))).size());
}

// An HTML page's text: UTF-8 or UTF-16 where a byte order mark or the page's charset says
// so, else in the code page.
QString HtmlText(const QByteArray& bytes) {
    if (const auto marked = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decode(*marked);
        return decode(bytes);
    }
    const QByteArray head = bytes.left(1024).toLower();
    for (const char* utf8 : {"charset=utf-8", "charset=\"utf-8\"", "charset='utf-8'"})
        if (head.contains(utf8)) return QString::fromUtf8(bytes);
    return Q(bytes.toStdString());
}

// Host paths (the shots folder, the machine's drive folders) are the host's UTF-8 file names.
QString HostQ(const std::string& path) { return QString::fromStdString(path); }
std::string HostS(const QString& path) { return path.toStdString(); }

bool Is(const std::string& cls, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (cls == n) return true;
    return false;
}

bool IsPushButtonClass(const std::string& cls) { return Is(cls, {"TButton", "TBitBtn", "TAeroButton", "TRzBmpButton"}); }

// A caption without its accelerator marks ("&&" stays one "&").
QString PlainCaption(const std::string& caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') out += '&', ++i;
            continue;
        }
        out += caption[i];
    }
    return Q(out);
}

// Colours by name (the system colours as a classic desktop scheme has them) or as a
// number 0x00BBGGRR; an invalid colour for clNone, clDefault and what is not a colour.
QColor ToColor(const std::string& text) {
    static const std::map<std::string, uint32_t> named = {
        {"clBlack", 0x000000},       {"clMaroon", 0x800000},         {"clGreen", 0x008000},
        {"clOlive", 0x808000},       {"clNavy", 0x000080},           {"clPurple", 0x800080},
        {"clTeal", 0x008080},        {"clGray", 0x808080},           {"clSilver", 0xC0C0C0},
        {"clRed", 0xFF0000},         {"clLime", 0x00FF00},           {"clYellow", 0xFFFF00},
        {"clBlue", 0x0000FF},        {"clFuchsia", 0xFF00FF},        {"clAqua", 0x00FFFF},
        {"clWhite", 0xFFFFFF},       {"clScrollBar", 0xC8C8C8},      {"clBackground", 0x000000},
        {"clActiveCaption", 0x99B4D1}, {"clInactiveCaption", 0xBFCDDB}, {"clMenu", 0xF0F0F0},
        {"clWindow", 0xFFFFFF},      {"clWindowFrame", 0x646464},    {"clMenuText", 0x000000},
        {"clWindowText", 0x000000},  {"clCaptionText", 0x000000},    {"clActiveBorder", 0xB4B4B4},
        {"clInactiveBorder", 0xF4F7FC}, {"clAppWorkSpace", 0xABABAB}, {"clHighlight", 0x3399FF},
        {"clHighlightText", 0xFFFFFF}, {"clBtnFace", 0xF0F0F0},      {"clBtnShadow", 0xA0A0A0},
        {"clGrayText", 0x6D6D6D},    {"clBtnText", 0x000000},        {"clInactiveCaptionText", 0x434E54},
        {"clBtnHighlight", 0xFFFFFF}, {"cl3DDkShadow", 0x696969},    {"cl3DLight", 0xE3E3E3},
        {"clInfoText", 0x000000},    {"clInfoBk", 0xFFFFE1},         {"clHotLight", 0x0066CC},
        {"clGradientActiveCaption", 0xB9D1EA}, {"clGradientInactiveCaption", 0xD7E4F2},
    };
    if (const auto it = named.find(text); it != named.end()) return QColor(QRgb(it->second));
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 0xFFFFFF) return {};
    const auto bgr = static_cast<uint32_t>(v);
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF), static_cast<int>((bgr >> 16) & 0xFF));
}

// The font a definition gives a control or form (Font.Name, Font.Height in pixels when
// negative, Font.Size in points, Font.Style), over the one it has.
void ApplyFont(QWidget* w, const std::map<std::string, std::string>& props) {
    const auto get = [&](const char* name) {
        const auto it = props.find(name);
        return it == props.end() ? std::string() : it->second;
    };
    const std::string name = get("Font.Name"), height = get("Font.Height"), size = get("Font.Size"), style = get("Font.Style");
    if (name.empty() && height.empty() && size.empty() && style.empty()) return;
    QFont font = w->font();
    if (!name.empty()) font.setFamilies({Q(name), QStringLiteral("DejaVu Sans")});
    if (const int h = std::atoi(height.c_str()); h != 0)
        h < 0 ? font.setPixelSize(-h) : font.setPixelSize(h);
    else if (const int pt = std::atoi(size.c_str()); pt > 0)
        font.setPointSize(pt);
    font.setBold(style.find("fsBold") != std::string::npos);
    font.setItalic(style.find("fsItalic") != std::string::npos);
    font.setUnderline(style.find("fsUnderline") != std::string::npos);
    if (w->font() != font) w->setFont(font);
}

void SetBackground(QWidget* w, const QColor& color) {
    if (!color.isValid()) return;
    QPalette p = w->palette();
    if (p.color(QPalette::Window) == color && w->autoFillBackground()) return;
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// A click as the window system would deliver it: at the middle of the widget, or of the box
// of a check box or radio button (their caption's blank tail takes no clicks).
void SendClick(QWidget* w) {
    const bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
    const QPointF local(box ? std::min(7.0, w->width() / 2.0) : w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

struct TQtKeyName {
    uint16_t vk;
    int key;
};
constexpr TQtKeyName kQtKeys[] = {
    {13, Qt::Key_Return}, {9, Qt::Key_Tab},    {27, Qt::Key_Escape}, {8, Qt::Key_Backspace}, {32, Qt::Key_Space},
    {35, Qt::Key_End},    {36, Qt::Key_Home},  {37, Qt::Key_Left},   {38, Qt::Key_Up},        {39, Qt::Key_Right},
    {40, Qt::Key_Down},   {46, Qt::Key_Delete}, {93, Qt::Key_Menu}, {33, Qt::Key_PageUp}, {34, Qt::Key_PageDown},
};

int QtKey(const TKeyStroke& k) {
    for (const TQtKeyName& n : kQtKeys)
        if (n.vk == k.vk) return n.key;
    return k.vk;  // letters and digits: the same codes
}

TKeyStroke ToStroke(const QKeyEvent& e) {
    TKeyStroke k;
    for (const TQtKeyName& n : kQtKeys)
        if (n.key == e.key() || (e.key() == Qt::Key_Enter && n.vk == 13)) k.vk = n.vk;
    // Shift+Tab comes as a key of its own.
    if (e.key() == Qt::Key_Backtab || (e.key() == Qt::Key_Tab && (e.modifiers() & Qt::ShiftModifier))) {
        k.vk = 9;
        k.shift = true;
    }
    // Shift with a caret key selects.
    if ((e.modifiers() & Qt::ShiftModifier) && (k.vk == 35 || k.vk == 36 || k.vk == 37 || k.vk == 39)) k.shift = true;
    // Alt with a key is a control's accelerator, which the window handles before the key
    // reaches a control; one that matched none types nothing.
    if ((e.modifiers() & Qt::AltModifier) && !(e.modifiers() & Qt::ControlModifier)) return {};
    if (e.modifiers() & Qt::ControlModifier) {
        // Ctrl+A is the model's; the widget keeps the other Ctrl keys (copy, paste, words).
        if (e.key() == Qt::Key_A) {
            k = {};
            k.vk = 'A';
            k.ctrl = true;
        } else {
            k = {};
        }
        return k;
    }
    const QString text = e.text();
    if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() < 127) {
        k.ch = static_cast<char>(text[0].unicode());
        if (k.vk == 0) k.vk = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(k.ch)));
    } else if (!text.isEmpty() && text[0].unicode() >= 0xA0) {
        // A character beyond ASCII, typed in the code page ("?" where it has none).
        const std::string bytes = S(text);
        if (!bytes.empty()) {
            k.ch = bytes[0];
            k.tail = bytes.substr(1);
        }
    }
    return k;
}

// The model index of the node at `index` in display order (every node before its children).
// The deepest level a tree widget nests its nodes to.
constexpr size_t kDeepestShownTreeLevel = 1000;

QModelIndex TreeIndex(QTreeWidget& tree, int32_t index) {
    if (index < 0) return {};
    // The iterator walks every node before its children without recursion (a feature tree
    // may be tens of thousands of levels deep).
    for (QTreeWidgetItemIterator it(&tree); *it; ++it)
        if (index-- == 0) return tree.indexFromItem(*it);
    return {};
}

// The place in display order of the node at `at`; -1 when it is none.
int32_t TreeRow(QTreeWidget& tree, const QModelIndex& at) {
    const QTreeWidgetItem* item = tree.itemFromIndex(at);
    int32_t row = 0;
    for (QTreeWidgetItemIterator it(&tree); item && *it; ++it, ++row)
        if (*it == item) return row;
    return -1;
}

// The right edge of the picture drawn at the start of an item's cell (the view's item margin,
// then the picture).
int PictureRight(const QAbstractItemView& view, const QModelIndex& at) {
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return view.visualRect(at).left() + margin + view.iconSize().width() + margin;
}

// Whether a display can be opened without Qt ending the process when it cannot: an explicit
// platform plugin is trusted; otherwise a Wayland or X connection is tried first.
bool DisplayOpens() {
    if (const char* p = std::getenv("QT_QPA_PLATFORM"); p && *p) return true;
    if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
        if (void* lib = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL)) {
            using Connect = void* (*)(const char*);
            using Disconnect = void (*)(void*);
            auto connect = reinterpret_cast<Connect>(::dlsym(lib, "wl_display_connect"));
            auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "wl_display_disconnect"));
            void* display = connect ? connect(nullptr) : nullptr;
            if (display && disconnect) disconnect(display);
            if (display) return true;
        }
    }
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
        if (void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL)) {
            using Connect = void* (*)(const char*, int*);
            using HasError = int (*)(void*);
            using Disconnect = void (*)(void*);
            auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
            auto hasError = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
            auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
            if (connect && hasError && disconnect) {
                void* c = connect(nullptr, nullptr);
                const bool ok = c && hasError(c) == 0;
                if (c) disconnect(c);
                return ok;
            }
        }
    }
    return false;
}

class TQtBackend;

// The window system's connection of the application (X), watched for the display going
// away: its error state is read from the connection library itself, so that nothing of Qt is
// asked while the process ends.
using TConnectionError = int (*)(void*);
void* gConnection = nullptr;
TConnectionError gConnectionError = nullptr;
TQtBackend* gLiveBackend = nullptr;  // main thread
void LostDisplayAtExit();
void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text);
QtMessageHandler gQtMessages = nullptr;

void WatchConnection() {
#if QT_CONFIG(xcb)
    if (gConnection) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    void* connection = x11 ? static_cast<void*>(x11->connection()) : nullptr;
    if (!connection) return;
    void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    auto error = lib ? reinterpret_cast<TConnectionError>(::dlsym(lib, "xcb_connection_has_error")) : nullptr;
    if (!error) return;
    gConnection = connection;
    gConnectionError = error;
    std::atexit(LostDisplayAtExit);
    gQtMessages = qInstallMessageHandler(WatchQtMessages);
#endif
}

bool ConnectionBroken() { return gConnection && gConnectionError && gConnectionError(gConnection) != 0; }

// Whether the window system still has the window `id` (a window manager or a tool may
// destroy a window of the application): asked of the connection library directly, a round
// trip; true where it cannot be asked.
bool NativeWindowExists(uint32_t id) {
    struct Cookie {
        unsigned int sequence;
    };
    using Ask = Cookie (*)(void*, uint32_t);
    using Reply = void* (*)(void*, Cookie, void**);
    static Ask ask = nullptr;
    static Reply reply = nullptr;
    if (!gConnection || id == 0) return true;
    if (!ask || !reply) {
        void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        ask = lib ? reinterpret_cast<Ask>(::dlsym(lib, "xcb_get_window_attributes")) : nullptr;
        reply = lib ? reinterpret_cast<Reply>(::dlsym(lib, "xcb_get_window_attributes_reply")) : nullptr;
        if (!ask || !reply) return true;
    }
    void* error = nullptr;
    void* attributes = reply(gConnection, ask(gConnection, id), &error);
    std::free(attributes);
    std::free(error);
    return attributes != nullptr || ConnectionBroken();
}

// The pixels a folder list indents an item per level below its drive root.
constexpr int kFolderIndent = 12;
// Where a list item keeps its level.
constexpr int kLevelRole = Qt::UserRole + 1;

// Draws a list's items indented by their level: a folder list shows the hierarchy.
class TIndentDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + kFolderIndent * std::max(0, index.data(kLevelRole).toInt()));
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

// The window of a dialog of the Win32 layer: it shows the dialog's client area, its items
// (texts and buttons, whose clicks go to the dialog as its commands) and its scroll bars,
// and passes resizing, scrolling, the wheel and closing on to the dialog.
class TDialogView final : public QWidget {
public:
    TDialogView(HWND dialog, bool modeless) : dialog_(dialog), modeless_(modeless) {
        std::string caption;
        win32::DialogWindowText(dialog, &caption);
        setWindowTitle(Q(caption));
        for (const win32::dialog_item& item : win32::DialogItems(dialog)) {
            QWidget* w = nullptr;
            const int id = item.id;
            if (item.class_name == "Button" && (item.style & 0xF) <= 1) {
                auto* b = new QPushButton(this);
                // A modeless dialog gets the click through its owner's pump; a modal one, whose
                // loop is this back end's, at once.
                QObject::connect(b, &QPushButton::clicked, b, [this, id] {
                    if (modeless_)
                        win32::PressDialogButton(dialog_, id);
                    else
                        SendMessageA(dialog_, ::WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(GetDlgItem(dialog_, id)));
                    update();
                });
                w = b;
            } else {
                auto* l = new QLabel(this);
                const DWORD align = item.style & 0x3;
                l->setAlignment((align == SS_CENTER ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
                w = l;
            }
            w->setGeometry(item.rect.left, item.rect.top, item.rect.right - item.rect.left, item.rect.bottom - item.rect.top);
            items_[id] = w;
        }
        for (QScrollBar* bar : {&horizontal_, &vertical_}) {
            bar->setParent(this);
            bar->hide();
            QObject::connect(bar, &QScrollBar::actionTriggered, bar, [this, bar](int action) { Scrolled(*bar, action); });
        }
        horizontal_.setOrientation(Qt::Horizontal);
        vertical_.setOrientation(Qt::Vertical);
        Follow();
        RECT r{};
        GetClientRect(dialog_, &r);
        resize(r.right + (vertical_.isVisibleTo(this) ? Extent() : 0),
               r.bottom + (horizontal_.isVisibleTo(this) ? Extent() : 0));
    }

    // Takes the items' texts and the scroll bars from the dialog; whether a text changed.
    bool Follow() {
        bool changed = false;
        for (const win32::dialog_item& item : win32::DialogItems(dialog_)) {
            const auto it = items_.find(item.id);
            if (it == items_.end()) continue;
            const QString text = Q(item.text).replace('&', "");
            if (auto* b = qobject_cast<QPushButton*>(it->second); b && b->text() != text) {
                b->setText(text);
                changed = true;
            } else if (auto* l = qobject_cast<QLabel*>(it->second); l && l->text() != text) {
                l->setText(text);
                changed = true;
            }
        }
        FollowBars();
        return changed;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = win32::ReadClientPixels(dialog_, &w, &h);
        if (pixels.empty() || w <= 0 || h <= 0) return;
        const QImage image(pixels.data(), w, h, 3 * w, QImage::Format_BGR888);
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }
    void resizeEvent(QResizeEvent*) override {
        // The client area is what the visible bars leave; showing or hiding a bar changes
        // it once more.
        for (int pass = 0; pass < 2; ++pass) {
            const int cw = std::max(1, width() - (vertical_.isVisibleTo(this) ? Extent() : 0));
            const int ch = std::max(1, height() - (horizontal_.isVisibleTo(this) ? Extent() : 0));
            RECT r{};
            GetClientRect(dialog_, &r);
            if (r.right != cw || r.bottom != ch) MoveWindow(dialog_, 0, 0, cw, ch, TRUE);
            if (!FollowBars()) break;
        }
        update();
    }
    void wheelEvent(QWheelEvent* event) override {
        const bool down = event->angleDelta().y() < 0;
        const UINT message = (event->modifiers() & Qt::ShiftModifier) ? ::WM_HSCROLL : ::WM_VSCROLL;
        SendMessageA(dialog_, message, down ? SB_LINEDOWN : SB_LINEUP, 0);
        FollowBars();
        update();
    }
    void closeEvent(QCloseEvent* event) override {
        if (!win32::DialogEnded(dialog_)) SendMessageA(dialog_, ::WM_CLOSE, 0, 0);
        // A modeless dialog that is still there keeps its window: only DestroyWindow ends it.
        if (modeless_ && IsWindow(dialog_))
            event->ignore();
        else
            event->accept();
    }

private:
    int Extent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

    // Places, shows or hides the bars as the dialog's scroll ranges say; whether a bar was
    // shown or hidden.
    bool FollowBars() {
        bool toggled = false;
        for (int which : {SB_HORZ, SB_VERT}) {
            QScrollBar& bar = which == SB_HORZ ? horizontal_ : vertical_;
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_ALL;
            GetScrollInfo(dialog_, which, &info);
            const bool show = info.nMax > info.nMin;
            if (show != bar.isVisibleTo(this)) {
                bar.setVisible(show);
                toggled = true;
            }
            const QSignalBlocker quiet(&bar);
            bar.setRange(info.nMin, std::max(info.nMin, info.nMax - std::max(0, static_cast<int>(info.nPage) - 1)));
            bar.setPageStep(std::max(1, static_cast<int>(info.nPage)));
            bar.setValue(info.nPos);
        }
        const int e = Extent();
        const bool both = horizontal_.isVisibleTo(this) && vertical_.isVisibleTo(this);
        horizontal_.setGeometry(0, height() - e, width() - (both ? e : 0), e);
        vertical_.setGeometry(width() - e, 0, e, height() - (both ? e : 0));
        return toggled;
    }

    // A user's action on a bar, as the scroll message the dialog takes; the bar then shows
    // the position the dialog chose.
    void Scrolled(QScrollBar& bar, int action) {
        const UINT message = &bar == &horizontal_ ? ::WM_HSCROLL : ::WM_VSCROLL;
        WPARAM code = SB_ENDSCROLL;
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
            case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
            case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
            case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
            case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
            case QAbstractSlider::SliderMove:
                code = MAKEWPARAM(SB_THUMBTRACK, static_cast<WORD>(std::clamp(bar.sliderPosition(), 0, 0xFFFF)));
                break;
            default: return;
        }
        SendMessageA(dialog_, message, code, 0);
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_POS;
        GetScrollInfo(dialog_, &bar == &horizontal_ ? SB_HORZ : SB_VERT, &info);
        bar.setSliderPosition(info.nPos);
        update();
    }

    HWND dialog_;
    bool modeless_;
    std::map<int, QWidget*> items_;  // children of this view
    QScrollBar horizontal_, vertical_;
};

// Sees the mouse releases of a control's widget: a click on a control that is no button.
// Also sees its keys (the model types them, the same as headless) and, on the viewport of a
// list or tree, right clicks on its items.
class TClickFilter final : public QObject {
public:
    TClickFilter(TQtBackend& backend, TControl& control, QObject* parent, bool viewport = false)
        : QObject(parent), backend_(backend), control_(control), viewport_(viewport) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TQtBackend& backend_;
    TControl& control_;
    bool viewport_;
};

// A glass control's widget: it paints what the control's Paint works out and hands the
// mouse and keys to the control's own state machine.
class TGlassView final : public QWidget {
public:
    TGlassView(TQtBackend& backend, TControl& control, QWidget* parent) : QWidget(parent), backend_(backend), control_(control) {
        setMouseTracking(true);
        if (dynamic_cast<TAeroPngButton*>(&control)) setFocusPolicy(Qt::StrongFocus);
    }

    // Repaints when what the control draws changed since the last time it was asked: the
    // wait of a page syncs every turn, and a repaint would wake it again.
    void Follow();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    TAeroPngButton* Button() { return dynamic_cast<TAeroPngButton*>(&control_); }
    bool Drawing(TGlassDrawing& d);
    TQtBackend& backend_;
    TControl& control_;
    std::string drawn_;  // what Follow last saw drawn
};

// A picture control (TImage): the picture from the file the dialog loaded into it
// ("Picture.File", a Windows path) or else the one its definition holds ("Picture.Data": the
// graphic's class name, then its data), drawn as the control's Stretch, Proportional and
// Center say.
class TPictureView final : public QWidget {
public:
    using QWidget::QWidget;

    void Follow(TControl& c) {
        std::string source, bytes;
        if (const auto file = c.Unmodelled.find("Picture.File"); file != c.Unmodelled.end() && !file->second.empty()) {
            source = "file:" + file->second;
        } else if (const auto data = c.Unmodelled.find("Picture.Data"); data != c.Unmodelled.end()) {
            source = "data:" + data->second;
        }
        const bool stretch = c.GetBool("Stretch"), proportional = c.GetBool("Proportional"), center = c.GetBool("Center");
        if (source == source_ && stretch == stretch_ && proportional == proportional_ && center == center_) return;
        stretch_ = stretch;
        proportional_ = proportional;
        center_ = center;
        if (source != source_) {
            source_ = source;
            image_ = Load(source);
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) return;
        QSize size = image_.size();
        if (stretch_ || (proportional_ && (size.width() > width() || size.height() > height())))
            size = proportional_ ? size.scaled(this->size(), Qt::KeepAspectRatio) : this->size();
        const QPoint at = center_ ? QPoint((width() - size.width()) / 2, (height() - size.height()) / 2) : QPoint(0, 0);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(at, size), image_);
    }

private:
    static QImage Load(const std::string& source) {
        QImage image;
        if (source.rfind("file:", 0) == 0) {
            const std::filesystem::path host = machine::ResolveAnsi(source.substr(5)).host;
            if (!host.empty()) image.load(QString::fromStdString(host.string()));
        } else if (source.size() > 6) {
            // The graphic's class name (a short string), then its data; a bitmap's data
            // begins with its length.
            const std::string data = source.substr(5);
            const size_t nameLength = static_cast<uint8_t>(data[0]);
            if (1 + nameLength <= data.size()) {
                size_t at = 1 + nameLength;
                if (data.compare(1, nameLength, "TBitmap") == 0) at += 4;
                if (at < data.size())
                    image.loadFromData(reinterpret_cast<const uchar*>(data.data() + at), static_cast<int>(data.size() - at));
            }
        }
        return image;
    }

    std::string source_;
    QImage image_;
    bool stretch_ = false, proportional_ = false, center_ = false;
};

// Paints the glass frame of a form: there is no desktop composition here, so the frame shows
// as the caption gradient colour that a dialog paints when composition is off.
class TGlassFramePainter final : public QObject {
public:
    TGlassFramePainter(TForm& form, QObject* parent) : QObject(parent), form_(form) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm& form_;
};

// The top-level window of a form: what the window system does to it (close, minimise,
// restore, moves and resizes, activation, mouse buttons on the form itself) goes to the form
// as its window messages, through the path the headless back end feeds too.
class TFormWindow final : public QWidget {
public:
    TFormWindow(TQtBackend& backend, TForm& form) : backend_(backend), form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TQtBackend& backend_;
    TForm& form_;
};

class TQtBackend final : public TUiBackend, public TControlObserver, public TEventPump {
public:
    TQtBackend() {
        const QString platform = QGuiApplication::platformName();
        offscreen_ = platform == "offscreen" || platform == "minimal";
        dispatcher_ = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
        if (const char* shots = std::getenv("TARVEX_UI_SHOTS"); shots && *shots) shotFolder_ = shots;
        Application().SetEventPump(this);
        // A widget the user gives the focus (a click, the window system's Tab) makes its
        // control the form's active control.
        QObject::connect(qApp, &QApplication::focusChanged, &focusWatch_,
                         [this](QWidget*, QWidget* now) { WidgetFocused(now); });
        gLiveBackend = this;
        WatchConnection();
        if (!offscreen_) qApp->installEventFilter(&goneWatch_);
    }
    ~TQtBackend() override {
        if (gLiveBackend == this) gLiveBackend = nullptr;
        QObject::disconnect(qApp, nullptr, &focusWatch_, nullptr);
        Application().SetEventPump(nullptr);
        for (auto& [form, window] : forms_) form->Observer = nullptr;
        forms_.clear();
    }

    bool FormWindowGone(TForm& form) override {
        const auto it = forms_.find(&form);
        if (it == forms_.end() || !it->second.shown || offscreen_ || forsaken_) return false;
        TWindow& w = it->second;
        if (w.gone) return true;
        if (!WindowGone(*w.top)) return false;
        w.gone = true;
        UiLog("The window of " + (form.Hint().empty() ? form.ClassName() : form.Hint()) +
              " was destroyed by the window system");
        return true;
    }

    // The display is gone: the forms no longer reach their windows, and the loop no longer
    // waits on the window system; the windows themselves are left as they are (destroying
    // them would talk to the lost connection).
    void Forsake() {
        if (gLiveBackend == this) gLiveBackend = nullptr;
        Application().SetEventPump(nullptr);
        for (auto& [form, window] : forms_) form->Observer = nullptr;
        forsaken_ = true;
    }

    std::string Name() const override { return "qt"; }
    bool UserCanAct() const override { return !offscreen_ && !forsaken_; }
    // The widgets paint many times a second: nothing is kept of it.
    void Painted(const std::string&) override {}

    // Input a glass control's widget got, handed to the control; a click it made counts as
    // one the widget passed on.
    template <class F>
    void GlassInput(TControl& control, F&& input) {
        if (syncing_) return;
        auto* button = dynamic_cast<TAeroPngButton*>(&control);
        const int32_t before = button ? button->Clicks() : 0;
        Guarded(input);
        if (button && button->Clicks() != before) ++clicks_;
        SyncShown();
    }

    void ShowForm(TForm& form) override {
        TUiBackend::ShowForm(form);
        // A window the window system destroyed is made anew.
        if (const auto gone = forms_.find(&form); gone != forms_.end() && gone->second.gone) {
            form.Observer = nullptr;
            ++syncing_;
            forms_.erase(gone);
            --syncing_;
        }
        TWindow& w = Window(form);
        SyncForm(form);
        w.shown = true;
        // A window hidden while minimised (into the notification area) would come back
        // minimised: it is shown as the form says, not as it went.
        if (!w.top->isVisible() && (w.top->windowState() & Qt::WindowMinimized)) {
            ++syncing_;
            w.top->setWindowState(w.top->windowState() & ~Qt::WindowMinimized);
            --syncing_;
        }
        w.top->show();
        if (!offscreen_) w.top->raise();
        w.top->activateWindow();
        DeliverEvents();
    }

    // ---- the window's own events, into the form

    // A window event reaches the form unless it is the back end's own doing (a sync).
    int64_t FormWindowEvent(TForm& form, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0) {
        if (syncing_ || closing_) return 0;
        int64_t result = 0;
        Guarded([&] { result = WindowMessage(form, msg, wParam, lParam); });
        SyncShown();
        return result;
    }
    void FormMouseDown(TForm& form, bool right, int x, int y) {
        if (syncing_) return;
        Guarded([&] { MouseDownOnForm(form, right, x, y); });
        SyncShown();
    }
    bool Syncing() const { return syncing_ != 0; }

    void MinimizeForm(TForm& form) override {
        TUiBackend::MinimizeForm(form);
        if (const auto it = forms_.find(&form); it != forms_.end() && !it->second.top->isMinimized()) {
            ++syncing_;
            it->second.top->setWindowState(it->second.top->windowState() | Qt::WindowMinimized);
            --syncing_;
        }
    }
    void RestoreForm(TForm& form) override {
        TUiBackend::RestoreForm(form);
        if (const auto it = forms_.find(&form); it != forms_.end() && it->second.top->isMinimized()) {
            ++syncing_;
            it->second.top->setWindowState(it->second.top->windowState() & ~Qt::WindowMinimized);
            --syncing_;
        }
    }
    void StartSystemMove(TForm& form) override {
        TUiBackend::StartSystemMove(form);
        // The window system moves the window with the mouse; its moves come back as moves.
        if (const auto it = forms_.find(&form); it != forms_.end() && it->second.top->windowHandle())
            it->second.top->windowHandle()->startSystemMove();
    }

    void HideForm(TForm& form) override {
        TUiBackend::HideForm(form);
        const auto it = forms_.find(&form);
        if (it == forms_.end()) return;
        it->second.shown = false;
        ++closing_;
        it->second.top->hide();
        --closing_;
    }

    // Both as the back end and as the form's observer: the form's widgets go with it.
    void FormDestroyed(TForm& form) override {
        const auto it = forms_.find(&form);
        if (it == forms_.end()) return;
        form.Observer = nullptr;
        ++syncing_;
        forms_.erase(it);
        --syncing_;
    }

    void ProcessEvents(uint32_t timeoutMs) override { WaitForEvents(timeoutMs); }
    void Wake() override { WakeUp(); }

    // The client area at device pixel ratio 1, as NN-NAME.png in the shots folder (the
    // pool calls this for each dialog it brings up).
    void SaveShot(TForm& form, const std::string& name) override {
        if (shotFolder_.empty()) return;
        const auto it = forms_.find(&form);
        if (it == forms_.end() || !it->second.shown) return;
        SyncForm(form);
        SaveShotOf(*it->second.top, name);
    }

    // The widget at device pixel ratio 1 as the next NN-NAME.png of the shots folder (NAME in
    // the code page; the file name is the host's UTF-8).
    void SaveShotOf(QWidget& widget, const std::string& name) {
        if (shotFolder_.empty()) return;
        QWidget* top = &widget;
        std::error_code ec;
        std::filesystem::create_directories(shotFolder_, ec);
        char number[16];
        std::snprintf(number, sizeof number, "%02d", ++shots_);
        const std::string path = (std::filesystem::path(shotFolder_) / (std::string(number) + "-" + machine::cp::AnsiToUtf8(name) + ".png")).string();
        QImage image(top->size(), QImage::Format_ARGB32);
        image.setDevicePixelRatio(1);
        image.fill(top->palette().color(QPalette::Window));
        top->render(&image);
        if (!image.save(HostQ(path), "PNG")) UiLog("the dialog picture " + path + " cannot be written");
    }

    // ---- TEventPump

    bool DeliverEvents() override {
        QCoreApplication::sendPostedEvents();
        const bool any = dispatcher_->processEvents(QEventLoop::AllEvents);
        FollowMemoScrolls();
        SyncShown();
        FollowTrayArea();
        return any;
    }

    void WaitForEvents(std::optional<uint32_t> timeoutMs) override {
        QTimer timer;
        timer.setSingleShot(true);
        if (timeoutMs) timer.start(static_cast<int>(std::min<uint32_t>(*timeoutMs, INT32_MAX)));
        dispatcher_->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        DeliverEvents();
    }

    // Any thread. Once the run is cancelled from outside, the wake also closes every window
    // that runs a loop of its own (see CloseEveryModalWindow), on the main thread, from
    // whatever loop it turns in then.
    void WakeUp() override {
        if (ModalLoopsCancelled() && !closeAllPosted_.exchange(true))
            QMetaObject::invokeMethod(&focusWatch_, [this] { CloseEveryModalWindow(); }, Qt::QueuedConnection);
        dispatcher_->wakeUp();
    }

    // Whether the window system destroyed the window of `top` from outside (a window
    // manager's forced close, a tool): only a window that is not on screen is asked after
    // (one round trip): a minimised one, one not yet mapped, or one that is gone.
    bool WindowGone(QWidget& top) {
        if (offscreen_ || forsaken_) return false;
        QWindow* window = top.windowHandle();
        if (!window || window->isExposed()) return false;
        return !NativeWindowExists(static_cast<uint32_t>(top.winId()));
    }

    // How a modal loop of the back end ended.
    enum class TModalEnd { Ended, Cancelled, WindowGone };

    // The one modal loop of the back end: every box, picker, popup menu and dialog window it
    // shows waits here, on the window system's events (and at most `turnMs` between turns
    // when given), until `ended` holds. The run's cancel from outside (a signal) wakes it
    // and ends it (Cancelled), as does the window `window` destroyed from outside
    // (WindowGone): the window is then still up for its caller to close as cancelled.
    TModalEnd RunModal(QWidget* window, const std::function<bool()>& ended, std::optional<uint32_t> turnMs = std::nullopt) {
        while (!ended()) {
            if (ModalLoopsCancelled()) return TModalEnd::Cancelled;
            if (window && WindowGone(*window)) {
                UiLog("The window \"" + S(window->windowTitle()) + "\" was destroyed by the window system: it counts as cancelled");
                return TModalEnd::WindowGone;
            }
            WaitForEvents(turnMs);
        }
        return TModalEnd::Ended;
    }

    // The run's cancel from outside reaches the loops the back end does not run itself: a
    // popup menu a widget opened (a context menu) and a box or dialog Qt shows from within
    // its own dialogs (the picker's "Directory not found") each wait in an exec() of their
    // own, which asks nothing of the cancel. Every such window is closed, the innermost
    // first, so that each loop returns to the one below it and in the end to the back end's
    // own, which sees the cancel. A window of that kind shown later closes as it comes up.
    //
    // A drag (text dragged out of an edit or memo, an item out of the picker's list) runs a
    // loop of Qt's own too, which waits for the mouse button to come up: it is cancelled
    // first, as Escape cancels it, and returns to the loop that saw the mouse move.
    void CloseEveryModalWindow() {
        if (forsaken_ || !ModalLoopsCancelled()) return;
        if (!closeWatch_) {
            closeWatch_ = std::make_unique<TShowWatch>(*this);
            qApp->installEventFilter(closeWatch_.get());
        }
        QDrag::cancel();
        for (int guard = 0; guard < 64; ++guard) {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
                continue;
            }
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
                dialog->reject();
                continue;
            }
            break;
        }
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }

    // A dialog or popup that Qt runs in a loop of its own (a box it shows from within the
    // picker, a context menu) and whose window the window system destroyed: closed as its
    // Escape closes it, so that its loop returns. Asked after only when one of the
    // application's windows went off screen (one round trip then).
    class TGoneWatch final : public QObject {
    public:
        explicit TGoneWatch(TQtBackend& backend) : backend_(backend) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Expose) return false;
            auto* window = qobject_cast<QWindow*>(watched);
            if (!window || window->isExposed() || !window->isVisible()) return false;
            QMetaObject::invokeMethod(&backend_.focusWatch_, [b = &backend_, w = QPointer<QWindow>(window)] {
                if (w) b->CloseIfGone(*w);
            }, Qt::QueuedConnection);
            return false;
        }

    private:
        TQtBackend& backend_;
    };

    void CloseIfGone(QWindow& window) {
        if (offscreen_ || forsaken_ || window.isExposed() || !window.isVisible()) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() != &window) continue;
            auto* dialog = qobject_cast<QDialog*>(w);
            if (!dialog && w->windowType() != Qt::Popup) return;  // pages and dialog windows: their own waits ask
            if (NativeWindowExists(static_cast<uint32_t>(w->winId()))) return;
            UiLog("The window \"" + S(w->windowTitle()) + "\" was destroyed by the window system: it counts as cancelled");
            if (dialog)
                dialog->reject();
            else
                w->close();
            return;
        }
    }

    // After the cancel: a popup or dialog coming up is closed as soon as its loop turns, and
    // a drag beginning (its picture's window, which belongs to no widget, comes up) is
    // cancelled.
    class TShowWatch final : public QObject {
    public:
        explicit TShowWatch(TQtBackend& backend) : backend_(backend) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Show) return false;
            bool closes = false;
            if (watched->isWidgetType()) {
                auto* w = static_cast<QWidget*>(watched);
                closes = w->isWindow() && (qobject_cast<QDialog*>(w) || w->windowType() == Qt::Popup);
            } else if (auto* window = qobject_cast<QWindow*>(watched)) {
                closes = !window->inherits("QWidgetWindow");
            }
            if (closes)
                QMetaObject::invokeMethod(&backend_.focusWatch_, [b = &backend_] { b->CloseEveryModalWindow(); },
                                          Qt::QueuedConnection);
            return false;
        }

    private:
        TQtBackend& backend_;
    };

    // ---- TControlObserver

    void ControlChanged(TControl& control, const std::string&) override {
        TForm* form = control.OwningForm();
        const auto it = form ? forms_.find(form) : forms_.end();
        if (it == forms_.end()) return;
        if (&control == form) {
            SyncForm(*form);
            return;
        }
        SyncControl(it->second, control);
    }

    // A click a widget got (a user's, or a scripted one delivered as input events).
    void WidgetClicked(TControl& control) {
        if (syncing_ || !control.Showing() || !control.EffectivelyEnabled()) return;
        ++clicks_;
        Guarded([&] { ClickControl(control); });
        SyncShown();
    }

protected:
    void DeliverClick(TControl& control) override {
        QWidget* w = WidgetOf(control);
        if (!w) {
            ClickControl(control);
            return;
        }
        const uint64_t before = clicks_;
        SendClick(w);
        // A widget that let the click pass (no room on screen, covered): the click still
        // reaches the control, as it does headless.
        if (clicks_ == before) ClickControl(control);
        SyncShown();
    }

    void DeliverType(TControl& control, const std::string& text) override {
        QWidget* w = WidgetOf(control);
        QWidget* target = w;
        if (auto* combo = qobject_cast<QComboBox*>(w)) target = combo->lineEdit();
        if (!target) {
            TypeIntoControl(control, text);
            return;
        }
        // The keys go in with the widget's own signals held back; the text they leave is
        // then typed into the model once, as one user's change.
        ++delivering_;
        target->setFocus();
        SendKey(target, Qt::Key_A, Qt::ControlModifier);
        if (text.empty())
            SendKey(target, Qt::Key_Delete, Qt::NoModifier);
        else
            SendKey(target, 0, Qt::NoModifier, Q(text));
        --delivering_;
        std::string typed = text;
        if (auto* edit = qobject_cast<QLineEdit*>(target)) typed = S(edit->text());
        if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) typed = S(memo->toPlainText());
        TypeIntoControl(control, typed);
        SyncShown();
    }

    // The first key goes to the control's widget; a key can move the focus, and the key's
    // release and the keys after it go to the widget that has the focus then, as the window
    // system sends them.
    void DeliverKeys(TControl& control, const std::vector<TKeyStroke>& keys) override {
        QWidget* w = WidgetOf(control);
        if (!w) return TUiBackend::DeliverKeys(control, keys);
        w->setFocus();
        QWidget* top = w->window();
        const auto focused = [top, w] {
            QWidget* f = top->focusWidget();
            return f ? f : w;
        };
        for (const TKeyStroke& k : keys) {
            const int key = k.shift && k.vk == 9 ? static_cast<int>(Qt::Key_Backtab) : QtKey(k);
            Qt::KeyboardModifiers mods = k.shift ? Qt::ShiftModifier : Qt::NoModifier;
            if (k.ctrl) mods |= Qt::ControlModifier;
            const QString text = k.ch ? Q(k.Chars()) : QString();
            QKeyEvent press(QEvent::KeyPress, key, mods, text);
            QApplication::sendEvent(focused(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, mods, text);
            QApplication::sendEvent(focused(), &release);
        }
        SyncShown();
    }

    void DeliverSelect(TControl& control, int32_t index, bool right) override {
        if (auto* browser = qobject_cast<QTextBrowser*>(WidgetOf(control)); browser && index >= 0 && !right)
            if (ClickLink(*browser, Q(control.Items[static_cast<size_t>(index)]))) return;
        auto* view = qobject_cast<QAbstractItemView*>(WidgetOf(control));
        if (!view) return TUiBackend::DeliverSelect(control, index, right);
        QRect r = view->viewport()->rect();
        int x = r.left() + std::min(r.width() / 2, 20);
        if (index >= 0) {
            QModelIndex at;
            if (auto* list = qobject_cast<QListWidget*>(view)) at = list->model()->index(index, 0);
            auto* tree = qobject_cast<QTreeWidget*>(view);
            if (tree) at = TreeIndex(*tree, index);
            view->scrollTo(at);
            r = view->visualRect(at);
            x = r.left() + std::min(r.width() / 2, 20);
            // On a tree whose nodes carry pictures a right click lands on the node's picture, a
            // left one on its text.
            if (const QTreeWidgetItem* node = tree ? tree->itemFromIndex(at) : nullptr; node && !node->icon(0).isNull()) {
                const int picture = PictureRight(*view, at);
                x = right ? (r.left() + picture) / 2 : picture + std::min((r.right() - picture) / 2, 20);
            }
        }
        const QPointF local(x, r.center().y());
        const QPointF global = view->viewport()->mapToGlobal(local);
        const Qt::MouseButton b = right ? Qt::RightButton : Qt::LeftButton;
        QMouseEvent press(QEvent::MouseButtonPress, local, global, b, b, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, b, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &release);
        SyncShown();
    }

    // A click on the first anchor of the page with that link, where the page shows it;
    // false when the page has no such anchor.
    bool ClickLink(QTextBrowser& browser, const QString& href) {
        for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (!f.isValid() || !f.charFormat().isAnchor() || f.charFormat().anchorHref() != href) continue;
                QTextCursor at(browser.document());
                at.setPosition(f.position() + std::min(1, f.length() - 1));
                browser.setTextCursor(at);
                browser.ensureCursorVisible();
                const QPointF local = QRectF(browser.cursorRect(at)).center();
                const QPointF global = browser.viewport()->mapToGlobal(local);
                QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(browser.viewport(), &press);
                QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                                    Qt::NoModifier);
                QApplication::sendEvent(browser.viewport(), &release);
                SyncShown();
                return true;
            }
        }
        return false;
    }

    void DeliverWindowAction(TForm& form, const TUserAction& action) override {
        const auto it = forms_.find(&form);
        if (it == forms_.end() || !it->second.shown) return TUiBackend::DeliverWindowAction(form, action);
        QWidget* top = it->second.top.get();
        switch (action.kind) {
            case TUserAction::Kind::Close: {
                // The title bar's close button: the window system asks the window to close.
                Record("close " + (form.Hint().empty() ? form.ClassName() : form.Hint()));
                QCloseEvent close;
                QApplication::sendEvent(top->windowHandle() ? static_cast<QObject*>(top->windowHandle()) : top, &close);
                break;
            }
            case TUserAction::Kind::Minimize: top->setWindowState(top->windowState() | Qt::WindowMinimized); break;
            case TUserAction::Kind::Restore: top->setWindowState(top->windowState() & ~Qt::WindowMinimized); break;
            case TUserAction::Kind::Move: top->move(action.x, action.y); break;
            case TUserAction::Kind::Tray: {
                const auto icon = trayShown_.empty() ? trayIcons_.end() : trayIcons_.find(trayShown_.back());
                if (icon != trayIcons_.end() && icon->second->isVisible()) {
                    Q_EMIT icon->second->activated(action.text == "dblclick" ? QSystemTrayIcon::DoubleClick
                                                                              : QSystemTrayIcon::Trigger);
                } else {
                    // No notification area on this desktop: the click reaches the icon's owner.
                    TUiBackend::DeliverWindowAction(form, action);
                }
                break;
            }
            default: break;
        }
        DeliverEvents();
    }

    // A key on a control's widget: the model types it (and fires the control's key events).
    bool WidgetKey(TControl& control, QWidget* widget, QKeyEvent* key, bool press) {
        if (syncing_ || delivering_) return false;
        // Escape cancels from every control: a memo keeps every other key for itself.
        if (key->key() == Qt::Key_Escape && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
            (qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QComboBox*>(widget))) {
            if (press && !key->isAutoRepeat()) {
                TKeyStroke escape;
                escape.vk = 27;
                Guarded([&] { PressKey(control, escape); });
                SyncShown();
            }
            return true;
        }
        if (qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
            const Qt::KeyboardModifiers mods = key->modifiers();
            // Tab and Shift+Tab walk the page's tab order from a memo and a combo box as from
            // every control (a memo keeps Return alone).
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
                if (press) {
                    const TKeyStroke tab = ToStroke(*key);
                    Guarded([&] { PressKey(control, tab); });
                    Guarded([&] { ReleaseKey(control, tab); });
                    SyncShown();
                }
                return true;
            }
            // Return and Enter in a combo box whose list is closed go to the page's default
            // button as from an edit (the open list takes them itself: they choose its item).
            auto* combo = qobject_cast<QComboBox*>(widget);
            if (combo && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(mods & (Qt::ControlModifier | Qt::AltModifier)) && !(combo->view() && combo->view()->isVisible())) {
                if (press && !key->isAutoRepeat()) {
                    TKeyStroke enter;
                    enter.vk = 13;
                    Guarded([&] { PressKey(control, enter); });
                    Guarded([&] { ReleaseKey(control, enter); });
                    SyncShown();
                }
                return true;
            }
            // Alt with a key that is no control's accelerator (the window took those before
            // the key came here) types nothing, as in an edit.
            if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !key->text().isEmpty()) return true;
            return false;
        }
        // A key held down repeats its press (the window system sends a release before each
        // repeat): the repeats go through the model like any press, and the releases between
        // them are none of the control's.
        if (key->isAutoRepeat() && !press) return true;
        TKeyStroke k = ToStroke(*key);
        const bool masked = control.ClassName() == "TMaskEdit" && !control.Get("EditMask").empty();
        const bool alt = (key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier);
        // A mask edit's text changes only through its mask: a key the model does not know
        // types nothing there; nor does Alt with a key in any edit.
        if (k.vk == 0 && k.ch == 0) return (masked && !key->text().isEmpty()) || (alt && qobject_cast<QLineEdit*>(widget));
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            SelectionFromWidget(control, *edit);
            if (masked)
                control.SelLength = std::max<int32_t>(control.SelLength, control.SelStart < edit->text().size() ? 1 : 0);
        }
        Guarded([&] { press ? PressKey(control, k) : ReleaseKey(control, k); });
        SyncShown();
        return true;
    }

    // The widget's caret and selection (a click, a drag, the widget's own keys) into the
    // model, in bytes of the code page.
    static void SelectionFromWidget(TControl& c, const QLineEdit& edit) {
        const QString text = edit.text();
        const int start = edit.hasSelectedText() ? static_cast<int>(edit.selectionStart()) : static_cast<int>(edit.cursorPosition());
        const int length = static_cast<int>(edit.selectedText().size());
        c.SelStart = AnsiBytes(text, start);
        c.SelLength = AnsiBytes(text, start + length) - c.SelStart;
        c.SelCaretAtStart = length > 0 && edit.cursorPosition() == start;
    }

    // A mouse button released on an item view's item (row -1: beside the items), on its
    // picture or not.
    void WidgetMouseUp(TControl& control, int32_t row, bool onPicture, bool right) {
        if (syncing_ || !control.Showing() || !control.EffectivelyEnabled()) return;
        Guarded([&] { MouseUpOnItem(control, row, onPicture, right); });
        SyncShown();
    }

    // A popup menu: a menu at the point, clicked by mouse events on the scripted item; else,
    // when a person can act, the menu waits for their choice.
    int32_t ShowPopup(TControl& control, const std::vector<std::string>& captions, int32_t x, int32_t y,
                      int32_t scripted) override {
        QWidget* owner = WidgetOf(control);
        if (scripted < 0 && !UserCanAct()) return -1;
        QMenu menu(owner);
        std::vector<QAction*> actions;
        for (const std::string& caption : captions)
            actions.push_back(caption == "-" ? menu.addSeparator() : menu.addAction(Q(caption)));
        QAbstractScrollArea* area = qobject_cast<QAbstractScrollArea*>(owner);
        QWidget* surface = area ? area->viewport() : owner;
        const QPoint at = surface ? surface->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
        QAction* chosen = nullptr;
        QObject::connect(&menu, &QMenu::triggered, &menu, [&chosen](QAction* a) { chosen = a; });
        if (scripted < 0) {
            menu.popup(at);
            if (RunModal(&menu, [&] { return !menu.isVisible(); }) != TModalEnd::Ended) {
                menu.close();
                chosen = nullptr;
            }
        } else {
            menu.popup(at);
            QAction* item = actions[static_cast<size_t>(scripted)];
            const QPointF local = menu.actionGeometry(item).center();
            const QPointF global = menu.mapToGlobal(local);
            QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&menu, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&menu, &release);
            if (menu.isVisible()) menu.close();
        }
        const auto found = std::find(actions.begin(), actions.end(), chosen);
        return chosen && found != actions.end() ? static_cast<int32_t>(found - actions.begin()) : -1;
    }

    void DeliverScroll(TControl& control) override {
        if (QWidget* w = WidgetOf(control)) {
            ++delivering_;
            SendKey(w, Qt::Key_End, Qt::ControlModifier);
            --delivering_;
        }
        ScrollControlToEnd(control);
        SyncShown();
    }

    int ShowMessageBox(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type) override {
        if (!UserCanAct()) return 0;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (type & 0xF0) {
            case MB_ICONHAND: icon = QMessageBox::Critical; break;
            case MB_ICONQUESTION: icon = QMessageBox::Question; break;
            case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
            case MB_ICONASTERISK: icon = QMessageBox::Information; break;
            default: break;
        }
        struct Button {
            const char* text;
            int id;
            QMessageBox::ButtonRole role;
        };
        std::vector<Button> buttons;
        switch (type & MB_TYPEMASK) {
            case MB_OKCANCEL: buttons = {{"OK", IDOK, QMessageBox::AcceptRole}, {"Cancel", IDCANCEL, QMessageBox::RejectRole}}; break;
            case MB_ABORTRETRYIGNORE:
                buttons = {{"&Abort", IDABORT, QMessageBox::RejectRole}, {"&Retry", IDRETRY, QMessageBox::AcceptRole},
                           {"&Ignore", IDIGNORE, QMessageBox::AcceptRole}};
                break;
            case MB_YESNOCANCEL:
                buttons = {{"&Yes", IDYES, QMessageBox::YesRole}, {"&No", IDNO, QMessageBox::NoRole},
                           {"Cancel", IDCANCEL, QMessageBox::RejectRole}};
                break;
            case MB_YESNO: buttons = {{"&Yes", IDYES, QMessageBox::YesRole}, {"&No", IDNO, QMessageBox::NoRole}}; break;
            case MB_RETRYCANCEL: buttons = {{"&Retry", IDRETRY, QMessageBox::AcceptRole}, {"Cancel", IDCANCEL, QMessageBox::RejectRole}}; break;
            case MB_CANCELTRYCONTINUE:
                buttons = {{"Cancel", IDCANCEL, QMessageBox::RejectRole}, {"&Try Again", IDTRYAGAIN, QMessageBox::AcceptRole},
                           {"&Continue", IDCONTINUE, QMessageBox::AcceptRole}};
                break;
            default: buttons = {{"OK", IDOK, QMessageBox::AcceptRole}}; break;
        }
        // The install engine's prompts answer for every file that follows as well.
        if (FiveButtonPromptAsking() && (type & MB_TYPEMASK) == MB_YESNOCANCEL) {
            buttons.push_back({"N&o to All", kIdNoToAll, QMessageBox::NoRole});
            buttons.push_back({"Yes to &All", kIdYesToAll, QMessageBox::YesRole});
        }
        QMessageBox box(icon, Q(caption), Q(text), QMessageBox::NoButton, OwnerWindow(owner));
        std::vector<std::pair<QPushButton*, int>> ids;
        for (const Button& b : buttons) ids.emplace_back(box.addButton(b.text, b.role), b.id);
        const size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, ids.size() - 1);
        box.setDefaultButton(ids[def].first);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        // A box closed by the cancel or whose window is gone answers as closed without a button.
        const bool answered = RunModal(&box, [&] { return !box.isVisible(); }) == TModalEnd::Ended;
        box.hide();
        for (const auto& [button, id] : ids)
            if (answered && box.clickedButton() == button) return id;
        // Closed without a button: Cancel where the box has one, else its only button.
        for (const auto& [button, id] : ids)
            if (id == IDCANCEL) return id;
        return ids.size() == 1 ? ids[0].second : IDCANCEL;
    }

    // A desktop's notification area, where it has one. Offscreen nobody sees the windows and
    // the input script's "tray" lines click the icons in place of an area, so the icons
    // still bring the wizard back there.
    bool TrayAvailable() const override { return offscreen_ || QSystemTrayIcon::isSystemTrayAvailable(); }

    // The primary screen's area for windows (without the desktop's panels).
    TScreenArea ScreenArea() const override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return TUiBackend::ScreenArea();
        const QRect r = screen->availableGeometry();
        return {r.x(), r.y(), r.width(), r.height()};
    }

    // The tray icons are real notification-area icons on a desktop; the calls are recorded
    // either way. An icon asked for while the desktop has no notification area is made all
    // the same: the window system docks it in an area that appears later.
    void TrayIcon(const std::string& name, bool visible, const std::string& hint) override {
        TUiBackend::TrayIcon(name, visible, hint);
        if (offscreen_) return;
        QSystemTrayIcon& icon = TrayIconNamed(name);
        icon.setToolTip(Q(hint));
        icon.setVisible(visible);
        if (visible) trayAreaSeen_ = trayAreaSeen_ || QSystemTrayIcon::isSystemTrayAvailable();
    }

    // The notification area went away while an icon was in it: its icons are gone with it,
    // so the wizard hidden there comes back as the icon's click would bring it.
    void FollowTrayArea() {
        if (offscreen_ || forsaken_ || trayShown_.empty()) return;
        const bool available = QSystemTrayIcon::isSystemTrayAvailable();
        if (available) {
            trayAreaSeen_ = true;
            return;
        }
        if (!trayAreaSeen_) return;
        trayAreaSeen_ = false;
        UiLog("The notification area went away: the wizard comes back from it");
        Guarded([&] { TrayActivated(trayShown_.back(), false); });
        SyncShown();
    }
    void Balloon(const std::string& name, const std::string& title, const std::string& text, int32_t iconCode,
                 uint32_t timeoutMs) override {
        TUiBackend::Balloon(name, title, text, iconCode, timeoutMs);
        if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
        // The first tray's codes: 1 information, 2 warning, 3 error; the older tray's: 1
        // information, 3 warning, 0 error.
        const bool older = name != "Tray";
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
        if (iconCode == (older ? 3 : 2)) icon = QSystemTrayIcon::Warning;
        if (iconCode == (older ? 0 : 3)) icon = QSystemTrayIcon::Critical;
        TrayIconNamed(name).showMessage(Q(title), Q(text), icon, static_cast<int>(timeoutMs));
    }

    std::optional<std::string> PickFolder(uint32_t owner, const std::string& title) override {
        if (!UserCanAct()) return TUiBackend::PickFolder(owner, title);
        // The machine's drives are folders under its root: the picker starts on drive C and
        // its answer is turned back into a Windows path.
        const std::filesystem::path start = machine::DriveFolder('C');
        const QString chosen = PickPath(TPickerKind::Folder, OwnerWindow(owner),
                                        Q(title.empty() ? "Browse for Folder" : title), HostQ(start.string()));
        if (chosen.isEmpty()) return std::nullopt;
        const std::string windows = machine::cp::Utf8ToAnsi(machine::HostToWindowsUtf8(std::filesystem::path(HostS(chosen))));
        if (windows.empty()) return std::nullopt;
        return windows;
    }

    // A file or folder picker of the back end's own, through the modal loop; the host path
    // chosen, empty when cancelled.
    QString PickPath(TPickerKind kind, QWidget* owner, const QString& title, const QString& start) {
        QFileDialog dialog(owner, title, start);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        if (kind == TPickerKind::Folder) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
        } else {
            dialog.setFileMode(kind == TPickerKind::OpenFile ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
            dialog.setAcceptMode(kind == TPickerKind::OpenFile ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        }
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        const bool ended = RunModal(&dialog, [&] { return !dialog.isVisible(); }) == TModalEnd::Ended;
        dialog.hide();
        if (!ended || dialog.result() != QDialog::Accepted) return {};
        const QStringList files = dialog.selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }

    void PresentDialog(uintptr_t dialog) override {
        const HWND h = reinterpret_cast<HWND>(dialog);
        std::string caption;
        win32::DialogWindowText(h, &caption);
        Record("dialog " + caption);
        TDialogView view(h, false);
        view.show();
        QApplication::processEvents();
        SaveShotOf(view, caption);
        win32::RunDialogTestHook(h);
        // The dialog's items change by its own code as well: followed at least every 50 ms.
        const bool ended = RunModal(
                               &view,
                               [&] {
                view.Follow();
                view.update();
                return !UserCanAct() || win32::DialogEnded(h) || !view.isVisible();
            },
            50) == TModalEnd::Ended;
        // Cancelled from outside, or its window gone: the dialog closes as its close box
        // would close it.
        if (!ended && !win32::DialogEnded(h)) SendMessageA(h, ::WM_CLOSE, 0, 0);
        view.hide();
    }

    // A modeless dialog's window: shown now, and saved as a picture now and whenever its
    // texts change while its owner pumps.
    void PresentModeless(uintptr_t dialog) override {
        TUiBackend::PresentModeless(dialog);
        const HWND h = reinterpret_cast<HWND>(dialog);
        auto& view = modeless_[h];
        view = std::make_unique<TDialogView>(h, true);
        view->show();
        DeliverEvents();
        SaveShotOf(*view, S(view->windowTitle()));
    }
    void PumpModeless() override {
        if (modeless_.empty() || pumping_) return;
        ++pumping_;
        DeliverEvents();
        for (auto& [h, view] : modeless_) {
            if (!view->Follow()) continue;
            view->update();
            SaveShotOf(*view, S(view->windowTitle()));
        }
        --pumping_;
    }
    void ModelessDestroyed(uintptr_t dialog) override { modeless_.erase(reinterpret_cast<HWND>(dialog)); }

    TPickerAnswer ShowPicker(TPickerKind kind, uint32_t owner, const std::string& title) override {
        if (!UserCanAct()) return {};
        const QString start = HostQ(machine::DriveFolder('C').string());
        const QString chosen = PickPath(kind, OwnerWindow(owner),
                                        Q(title.empty() && kind == TPickerKind::Folder ? "Browse for Folder" : title), start);
        TPickerAnswer a;
        a.kind = TPickerAnswer::Kind::Cancel;
        if (chosen.isEmpty()) return a;
        const std::string windows = machine::cp::Utf8ToAnsi(machine::HostToWindowsUtf8(std::filesystem::path(HostS(chosen))));
        if (windows.empty()) return a;
        a.kind = TPickerAnswer::Kind::Path;
        a.path = windows;
        return a;
    }

private:
    friend class TClickFilter;
    friend class TGlassView;

    // The picture of the wizard's notification-area icon: the application's window icon
    // where it has one, else the engine's own (a setup box, drawn here). A tray icon
    // without a picture is not shown at all.
    static QIcon TrayPicture() {
        const QIcon own = QApplication::windowIcon();
        if (!own.isNull()) return own;
        QIcon icon;
        for (int size : {16, 22, 24, 32, 48}) {
            QPixmap p(size, size);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setRenderHint(QPainter::Antialiasing);
            const qreal u = size / 16.0;
            g.setPen(QPen(QColor(0x5A, 0x3A, 0x12), u));
            g.setBrush(QColor(0xC8, 0x8A, 0x3C));
            g.drawRect(QRectF(2 * u, 5 * u, 12 * u, 9 * u));
            g.setBrush(QColor(0xE2, 0xAE, 0x62));
            g.drawPolygon(QPolygonF({QPointF(2 * u, 5 * u), QPointF(5 * u, 2 * u), QPointF(11 * u, 2 * u), QPointF(14 * u, 5 * u)}));
            g.setPen(QPen(QColor(0x2B, 0x57, 0x9A), 2 * u));
            g.drawLine(QPointF(8 * u, 7 * u), QPointF(8 * u, 12 * u));
            icon.addPixmap(p);
        }
        return icon;
    }

    QSystemTrayIcon& TrayIconNamed(const std::string& name) {
        auto& icon = trayIcons_[name];
        if (!icon) {
            icon = std::make_unique<QSystemTrayIcon>();
            icon->setIcon(TrayPicture());
            QObject::connect(icon.get(), &QSystemTrayIcon::activated, icon.get(),
                             [this, name](QSystemTrayIcon::ActivationReason reason) {
                                 if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
                                 Guarded([&] { TrayActivated(name, reason == QSystemTrayIcon::DoubleClick); });
                                 SyncShown();
                             });
        }
        return *icon;
    }
    std::map<std::string, std::unique_ptr<QSystemTrayIcon>> trayIcons_;

    struct TWindow {
        std::unique_ptr<QWidget> top;
        std::map<TControl*, QWidget*> widgets;
        TControl* focusSynced = nullptr;  // the form's active control the widget focus last followed
        std::map<TControl*, std::string> shownFile;  // HTML viewers: the file on screen
        std::map<TControl*, std::pair<int, int>> scrollSeen;  // memos: bar value and maximum last followed
        std::map<TControl*, std::string> shownLines;  // memos: the lines on screen
        bool shown = false;
        bool gone = false;  // the window system destroyed the window
    };

    template <class F>
    void Guarded(F&& f) {
        // An escaping exception must not cross Qt's event delivery; the dialog goes on.
        try {
            f();
        } catch (const std::exception& e) {
            UiLog(std::string("a dialog handler failed: ") + e.what());
        }
    }

    QWidget* OwnerWindow(uint32_t owner) {
        if (TControl* c = FindControl(owner))
            if (TForm* f = c->OwningForm())
                if (const auto it = forms_.find(f); it != forms_.end()) return it->second.top.get();
        return nullptr;
    }

    QWidget* WidgetOf(TControl& control) {
        TForm* form = control.OwningForm();
        const auto it = form ? forms_.find(form) : forms_.end();
        if (it == forms_.end()) return nullptr;
        const auto w = it->second.widgets.find(&control);
        return w == it->second.widgets.end() ? nullptr : w->second;
    }

    TWindow& Window(TForm& form) {
        auto it = forms_.find(&form);
        if (it != forms_.end()) return it->second;
        TWindow& w = forms_[&form];
        w.top = std::make_unique<TFormWindow>(*this, form);
        // Exit handlers run last registered first: registered again with each new window,
        // the display's watch runs before whatever the process set up since (an object
        // destroyed at exit that the road still needs).
        if (gConnection) std::atexit(LostDisplayAtExit);
        // Parents come before their children in the form's components.
        for (TComponent* comp : form.Components()) {
            TControl* c = comp->AsControl();
            if (!c) continue;
            QWidget* parent = w.top.get();
            if (TControl* p = c->Parent(); p && p != &form) {
                const auto pw = w.widgets.find(p);
                if (pw != w.widgets.end()) parent = pw->second;
            }
            QWidget* widget = Make(*c, parent);
            if (auto* tabs = qobject_cast<QTabWidget*>(parent)) tabs->addTab(widget, PlainCaption(c->Get("Caption")));
            // A click belongs to the control under the mouse alone, as on the platform.
            widget->setAttribute(Qt::WA_NoMousePropagation);
            // Picture buttons click through their own press and release.
            if (!dynamic_cast<TAeroPngButton*>(c)) widget->installEventFilter(new TClickFilter(*this, *c, widget));
            if (auto* view = qobject_cast<QAbstractItemView*>(widget))
                view->viewport()->installEventFilter(new TClickFilter(*this, *c, view->viewport(), true));
            w.widgets[c] = widget;
        }
        w.top->installEventFilter(new TGlassFramePainter(form, w.top.get()));
        form.Observer = this;
        return w;
    }

    QWidget* Make(TControl& c, QWidget* parent) {
        const std::string& k = c.ClassName();
        TControl* cp = &c;
        if (Is(k, {"TAeroPngButton", "TAeroBackButton", "TAeroPngImage", "TGlowLabel"})) {
            if (auto* back = dynamic_cast<TAeroBackButton*>(&c); back && back->Picture(TAeroPngButton::TPicture::Normal).Empty())
                back->CreateWnd();
            return new TGlassView(*this, c, parent);
        }
        if (k == "TVistaGlass") {
            auto* none = new QWidget(parent);  // a component: nothing on screen
            none->hide();
            return none;
        }
        if (Is(k, {"TLabel", "TStaticText"})) return new QLabel(parent);
        if (Is(k, {"TEdit", "TMaskEdit"})) {
            auto* e = new QLineEdit(parent);
            QObject::connect(e, &QLineEdit::textEdited, e, [this, cp, e](const QString& t) { UserTyped(*cp, S(t), e); });
            // The caret and selection are the model's: what the widget moves itself is kept.
            const auto follow = [this, cp, e] {
                if (!syncing_ && !delivering_) SelectionFromWidget(*cp, *e);
            };
            QObject::connect(e, &QLineEdit::cursorPositionChanged, e, follow);
            QObject::connect(e, &QLineEdit::selectionChanged, e, follow);
            return e;
        }
        if (Is(k, {"TMemo", "TRichEdit"})) {
            auto* m = new QPlainTextEdit(parent);
            QObject::connect(m, &QPlainTextEdit::textChanged, m, [this, cp, m] {
                if (syncing_ || delivering_) return;
                UserTyped(*cp, S(m->toPlainText()));
                if (TForm* form = cp->OwningForm())
                    if (const auto it = forms_.find(form); it != forms_.end()) it->second.shownLines[cp] = MemoLines(*cp);
            });
            QScrollBar* bar = m->verticalScrollBar();
            QObject::connect(bar, &QScrollBar::valueChanged, m, [this, cp, bar](int v) { UserScrolled(*cp, v, bar->maximum()); });
            return m;
        }
        if (Is(k, {"TButton", "TBitBtn", "TAeroButton", "TRzBmpButton"})) return Button(new QPushButton(parent), c);
        if (k == "TSpeedButton") return Button(new QToolButton(parent), c);
        if (k == "TRzCheckBox") return Button(new QCheckBox(parent), c);
        if (k == "TRzRadioButton") {
            auto* r = new QRadioButton(parent);
            r->setAutoExclusive(false);  // the model unchecks the siblings
            return Button(r, c);
        }
        if (Is(k, {"TListBox", "TFileListBox", "TDirectoryListBox", "TPTShellList", "TCheckListBox"})) {
            auto* l = new QListWidget(parent);
            const bool checks = k == "TCheckListBox";
            QObject::connect(l, &QListWidget::itemClicked, l, [this, cp, l, checks](QListWidgetItem* item) {
                if (syncing_ || delivering_) return;
                const int row = l->row(item);
                Guarded([&] {
                    if (checks && row >= 0 && static_cast<size_t>(row) < cp->Checked.size()) {
                        const bool on = item->checkState() == Qt::Checked;
                        if (cp->Checked[static_cast<size_t>(row)] != on) {
                            cp->Checked[static_cast<size_t>(row)] = on;
                            cp->Fire("OnClickCheck");
                        }
                    }
                    SelectListItem(*cp, row);
                    for (QListWidgetItem* s : l->selectedItems()) {
                        const int r = l->row(s);
                        if (r >= 0 && static_cast<size_t>(r) < cp->Selected.size()) cp->Selected[static_cast<size_t>(r)] = true;
                    }
                });
                SyncShown();
            });
            return l;
        }
        if (Is(k, {"TComboBox", "TDriveComboBox", "TFilterComboBox", "TPTShellCombo"})) {
            auto* b = new QComboBox(parent);
            QObject::connect(b, &QComboBox::activated, b, [this, cp, b](int index) {
                if (syncing_ || delivering_) return;
                Guarded([&] {
                    const std::string& cls = cp->ClassName();
                    if (cls == "TDriveComboBox") {
                        cp->Set("Drive", S(b->itemText(index)).substr(0, 1));
                        cp->Fire("OnChange");
                    } else if (cls == "TPTShellCombo") {
                        cp->Set("Path", S(b->itemText(index)));
                        cp->Fire("OnChange");
                    } else {
                        cp->SetInt("ItemIndex", index);
                        if (cls == "TComboBox") cp->Set("Text", S(b->itemText(index)));
                        cp->Fire("OnChange");
                        cp->Fire("OnClick");
                    }
                });
                SyncShown();
            });
            return b;
        }
        if (k == "TGroupBox") return new QGroupBox(parent);
        if (k == "TPanel") {
            auto* p = new QLabel(parent);  // a frame with a centred caption
            p->setAlignment(Qt::AlignCenter);
            return p;
        }
        if (k == "TPageControl") {
            auto* t = new QTabWidget(parent);
            QObject::connect(t, &QTabWidget::currentChanged, t, [this, cp](int index) {
                if (syncing_ || delivering_) return;
                Guarded([&] {
                    cp->SetInt("TabIndex", index);
                    cp->Fire("OnChange");
                });
                SyncShown();
            });
            return t;
        }
        if (Is(k, {"TGauge", "TProgressBar"})) return new QProgressBar(parent);
        if (k == "TTrackBar") {
            auto* s = new QSlider(parent);
            QObject::connect(s, &QSlider::valueChanged, s, [this, cp](int v) {
                if (syncing_ || delivering_) return;
                Guarded([&] { cp->SetInt("Position", v); });
                SyncShown();
            });
            return s;
        }
        if (k == "TUpDown") {
            auto* s = new QSpinBox(parent);
            QObject::connect(s, &QSpinBox::valueChanged, s, [this, cp](int v) {
                if (syncing_ || delivering_) return;
                Guarded([&] {
                    cp->SetInt("Position", v);
                    cp->Fire("OnClick");
                });
                SyncShown();
            });
            return s;
        }
        if (Is(k, {"TTreeView", "TPTShellTree"})) {
            auto* t = new QTreeWidget(parent);
            t->setHeaderHidden(true);
            // Every node is one line of text: rows of one height let the view place them
            // without measuring each (a feature tree may be tens of thousands of levels deep).
            t->setUniformRowHeights(true);
            // The column is as wide as its widest row, so a deep node is reached by the
            // horizontal scroll bar instead of running off the right edge.
            t->header()->setStretchLastSection(false);
            t->header()->setSectionResizeMode(QHeaderView::Fixed);
            t->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
            t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            QObject::connect(t, &QTreeWidget::itemClicked, t, [this, cp, t](QTreeWidgetItem* item) {
                if (syncing_ || delivering_) return;
                Guarded([&] {
                    if (const int32_t row = TreeRow(*t, t->indexFromItem(item)); row >= 0) SelectListItem(*cp, row);
                });
                SyncShown();
            });
            return t;
        }
        if (k == "THTMLViewer") {
            auto* b = new QTextBrowser(parent);
            b->setOpenLinks(false);
            QObject::connect(b, &QTextBrowser::anchorClicked, b, [this, cp](const QUrl& url) {
                if (syncing_ || delivering_) return;
                Guarded([&] { FollowHtmlLink(*cp, S(url.toString())); });
                SyncShown();
            });
            return b;
        }
        if (k == "TImage") return new TPictureView(parent);
        // Shapes, bevels, glass, animations and movies: a frame.
        return new QFrame(parent);
    }

    QWidget* Button(QAbstractButton* b, TControl& c) {
        TControl* cp = &c;
        QObject::connect(b, &QAbstractButton::clicked, b, [this, cp] { WidgetClicked(*cp); });
        return b;
    }

    // The widget changed its text itself (a paste, a key the model leaves to it): the new
    // text, with the caret where the widget has it.
    void UserTyped(TControl& c, const std::string& text, const QLineEdit* edit = nullptr) {
        if (syncing_ || delivering_ || c.GetBool("ReadOnly")) return;
        // A mask edit shows its blanks and literals; the model keeps the stored value.
        const std::string mask = c.ClassName() == "TMaskEdit" ? c.Get("EditMask") : std::string();
        Guarded([&] {
            TypeIntoControl(c, mask.empty() ? text : MaskEditText(mask, text));
            if (edit) SelectionFromWidget(c, *edit);
        });
        SyncShown();
    }

    // A memo's widget scrolls without telling (Page Down scrolls its bar with the bar's
    // signals held back): each turn of the loop takes where every shown memo stands.
    void FollowMemoScrolls() {
        if (syncing_ || delivering_) return;
        for (auto& [form, w] : forms_) {
            if (!w.shown) continue;
            for (auto& [control, widget] : w.widgets) {
                auto* memo = qobject_cast<QPlainTextEdit*>(widget);
                if (!memo) continue;
                const QScrollBar* bar = memo->verticalScrollBar();
                const std::pair<int, int> now{bar->value(), bar->maximum()};
                auto& seen = w.scrollSeen[control];
                if (seen == now) continue;
                seen = now;
                UserScrolled(*control, now.first, now.second);
            }
        }
    }

    // The memo's widget scrolled: the memo's line position follows, at its end when the
    // widget is at its end (the widget counts wrapped lines, the memo its lines).
    void UserScrolled(TControl& c, int value, int maximum) {
        if (syncing_ || delivering_) return;
        if (TForm* form = c.OwningForm())
            if (const auto it = forms_.find(form); it != forms_.end()) it->second.scrollSeen[&c] = {value, maximum};
        Guarded([&] {
            if (value >= maximum) {
                ScrollControlToEnd(c);
                return;
            }
            UpdateScrollInfo(c);
            TScrollInfo& s = c.VScroll;
            const int32_t range = std::max(0, s.max - static_cast<int32_t>(s.page) + 1);
            s.pos = s.trackPos = maximum > 0 ? static_cast<int32_t>(static_cast<int64_t>(value) * range / maximum) : 0;
            TMessage m{WM_VSCROLL, static_cast<uint64_t>(5 /* SB_THUMBTRACK */) | (static_cast<uint64_t>(s.pos) << 16), 0, 0};
            c.Perform(m);
        });
        SyncShown();
    }

    // ---- model to widgets

    void SyncShown() {
        for (auto& [form, w] : forms_)
            if (w.shown) SyncForm(*form);
    }

    void SyncForm(TForm& form) {
        TWindow& w = Window(form);
        ++syncing_;
        QWidget* top = w.top.get();
        // (An empty title set anew writes the window's name to the window system each time.)
        if (const QString title = Q(form.Get("Caption")); top->windowTitle() != title) top->setWindowTitle(title);
        const int cw = form.GetInt("ClientWidth") > 0 ? form.GetInt("ClientWidth") : form.GetInt("Width");
        const int ch = form.GetInt("ClientHeight") > 0 ? form.GetInt("ClientHeight") : form.GetInt("Height");
        if (top->size() != QSize(std::max(cw, 1), std::max(ch, 1))) top->setFixedSize(std::max(cw, 1), std::max(ch, 1));
        if (top->pos() != QPoint(form.GetInt("Left"), form.GetInt("Top"))) top->move(form.GetInt("Left"), form.GetInt("Top"));
        top->setEnabled(form.GetBool("Enabled"));
        ApplyFont(top, form.Unmodelled);
        SetBackground(top, ToColor(form.Get("Color")));
        for (auto& [control, widget] : w.widgets) SyncControl(w, *control);
        LayOut(form, w, form, QRect(QPoint(0, 0), top->size()));
        SyncFocus(form, w);
        --syncing_;
    }

    // The widget focus follows the form's active control whenever the model moves it (Tab,
    // a field typed full, a handler's focus move); an edit then shows the model's selection.
    void SyncFocus(TForm& form, TWindow& w) {
        TControl* active = form.ActiveControl;
        if (active == w.focusSynced) return;
        w.focusSynced = active;
        const auto it = active ? w.widgets.find(active) : w.widgets.end();
        if (it == w.widgets.end()) return;
        QWidget* widget = it->second;
        if (!widget->isEnabled() || !widget->isVisibleTo(w.top.get())) return;
        QWidget* now = w.top->focusWidget();
        // As the keyboard moves it: the window shows where the focus is (a button's focus
        // frame), as it does after Tab, also where the window was not active yet (it then
        // takes the focus as a window does, which would show no frame).
        if (now != widget && !widget->isAncestorOf(now)) widget->setFocus(Qt::TabFocusReason);
        if (!w.top->testAttribute(Qt::WA_KeyboardFocusChange)) {
            w.top->setAttribute(Qt::WA_KeyboardFocusChange);
            widget->update();
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) ShowSelection(*active, *edit);
    }

    // The model's caret and selection of an edit (bytes of the text it shows), on its widget.
    static void ShowSelection(TControl& c, QLineEdit& edit) {
        const std::string mask = c.ClassName() == "TMaskEdit" ? c.Get("EditMask") : std::string();
        const std::string shown = mask.empty() ? c.Get("Text") : MaskEditDisplay(mask, c.Get("Text"));
        const int size = static_cast<int>(edit.text().size());
        const int start = std::clamp<int>(WidgetChars(shown, c.SelStart), 0, size);
        const int length = std::clamp<int>(WidgetChars(shown, c.SelStart + std::max(0, c.SelLength)) - start, 0, size - start);
        if (length > 0) {
            // A negative length leaves the caret at the selection's start.
            const int caret = c.SelCaretAtStart ? start : start + length;
            if (edit.selectionStart() != start || edit.selectedText().size() != length || edit.cursorPosition() != caret)
                c.SelCaretAtStart ? edit.setSelection(start + length, -length) : edit.setSelection(start, length);
        } else if (edit.hasSelectedText() || edit.cursorPosition() != start) {
            edit.setCursorPosition(start);
        }
    }

    // A widget got the focus from the user or the window system: the control it belongs to
    // (the nearest one up its parents) becomes its form's active control.
    void WidgetFocused(QWidget* now) {
        if (!now || syncing_) return;
        for (auto& [form, w] : forms_) {
            if (now->window() != w.top.get()) continue;
            for (QWidget* p = now; p && p != w.top.get(); p = p->parentWidget())
                for (auto& [control, widget] : w.widgets)
                    if (widget == p) {
                        if (form->ActiveControl != control) form->ActiveControl = control;
                        w.focusSynced = control;
                        return;
                    }
        }
    }

    // Aligned children fill their parent's client rectangle in order: top, bottom, left and
    // right strips, then the client-aligned ones take what is left.
    void LayOut(TForm& form, TWindow& w, TControl& parent, QRect area) {
        for (const char* pass : {"alTop", "alBottom", "alLeft", "alRight", "alClient"}) {
            for (TControl* c : parent.Children()) {
                const auto it = w.widgets.find(c);
                if (it == w.widgets.end() || c->Get("Align") != pass || !c->GetBool("Visible")) continue;
                QRect r = area;
                const std::string_view a = pass;
                const QSize size = ControlSize(*c);
                if (a == "alTop") {
                    r.setHeight(size.height());
                    area.setTop(area.top() + r.height());
                } else if (a == "alBottom") {
                    r.setTop(area.bottom() - size.height() + 1);
                    area.setBottom(r.top() - 1);
                } else if (a == "alLeft") {
                    r.setWidth(size.width());
                    area.setLeft(area.left() + r.width());
                } else if (a == "alRight") {
                    r.setLeft(area.right() - size.width() + 1);
                    area.setRight(r.left() - 1);
                }
                if (!qobject_cast<QTabWidget*>(it->second->parentWidget()) && it->second->geometry() != r)
                    it->second->setGeometry(r);
            }
        }
        for (TControl* c : parent.Children()) {
            const auto it = w.widgets.find(c);
            if (it != w.widgets.end() && !c->Children().empty()) LayOut(form, w, *c, it->second->contentsRect());
        }
    }

    void SyncControl(TWindow& w, TControl& c) {
        const auto it = w.widgets.find(&c);
        if (it == w.widgets.end()) return;
        QWidget* widget = it->second;
        ++syncing_;
        const bool inTabs = qobject_cast<QTabWidget*>(widget->parentWidget()) != nullptr;
        if (!inTabs) {
            const QSize size = ControlSize(c);
            const QRect r(c.GetInt("Left"), c.GetInt("Top"), size.width(), size.height());
            if (c.Get("Align") == "alNone" && widget->geometry() != r) widget->setGeometry(r);
            widget->setVisible(c.GetBool("Visible") && c.ClassName() != "TVistaGlass");
        }
        if (auto* glass = dynamic_cast<TGlassView*>(widget)) glass->Follow();
        if (auto* picture = dynamic_cast<TPictureView*>(widget)) picture->Follow(c);
        widget->setEnabled(c.GetBool("Enabled"));
        ApplyFont(widget, c.Unmodelled);
        const std::string& k = c.ClassName();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = PlainCaption(c.Get("Caption"));
            if (label->text() != text) label->setText(text);
            // A static text breaks its lines at the words, as the platform's static control does.
            // (Set only when it changes: a label lays itself out and repaints at every call.)
            const bool wrap = k == "TStaticText" || c.GetBool("WordWrap");
            if (label->wordWrap() != wrap) label->setWordWrap(wrap);
            if (k == "TPanel") {
                const std::string outer = c.Get("BevelOuter");
                const int style = outer == "bvNone" ? QFrame::NoFrame
                                                    : QFrame::Panel | (outer == "bvLowered" ? QFrame::Sunken : QFrame::Raised);
                if (label->frameStyle() != style) label->setFrameStyle(style);
            } else {
                // Texts start at the top (a label's Layout may put them in the middle or at
                // the bottom); a static text is always top-aligned.
                const std::string al = c.Get("Alignment"), layout = c.Get("Layout");
                const Qt::Alignment vertical = layout == "tlCenter"   ? Qt::AlignVCenter
                                               : layout == "tlBottom" ? Qt::AlignBottom
                                                                      : Qt::AlignTop;
                const Qt::Alignment alignment =
                    (al == "taCenter" ? Qt::AlignHCenter : al == "taRightJustify" ? Qt::AlignRight : Qt::AlignLeft) | vertical;
                if (label->alignment() != alignment) label->setAlignment(alignment);
            }
            if (!c.GetBool("ParentColor") && !c.GetBool("Transparent")) SetBackground(label, ToColor(c.Get("Color")));
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // A mask edit shows the mask's literals and blanks around what is typed, and
            // the caret (with the position it overwrites selected) where the model has it.
            const std::string mask = k == "TMaskEdit" ? c.Get("EditMask") : std::string();
            const QString text = Q(mask.empty() ? c.Get("Text") : MaskEditDisplay(mask, c.Get("Text")));
            if (edit->text() != text) edit->setText(text);
            ShowSelection(c, *edit);
            if (edit->isReadOnly() != c.GetBool("ReadOnly")) edit->setReadOnly(c.GetBool("ReadOnly"));
            const auto echo = c.Get("PasswordChar") != "#0" && !c.Get("PasswordChar").empty() ? QLineEdit::Password : QLineEdit::Normal;
            if (edit->echoMode() != echo) edit->setEchoMode(echo);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            // Set only when the model's lines changed (the comparison is with what was set,
            // not with the widget's long text turned back into the code page every turn, and
            // is made line by line: a long memo is joined only when it changed).
            std::string& shown = w.shownLines[&c];
            if (!SameLines(c, shown)) {
                const std::string lines = MemoLines(c);
                if (S(memo->toPlainText()) != lines) memo->setPlainText(Q(lines));
                shown = lines;
            }
            // Each setting only when it changes: the widget repaints and lays itself out again
            // at every call, and the wait of a page syncs every turn.
            const bool readOnly = c.GetBool("ReadOnly");
            if (memo->isReadOnly() != readOnly) memo->setReadOnly(readOnly);
            // A read-only memo still takes the keys that move through it (Ctrl+End, Page Down).
            const Qt::TextInteractionFlags flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
            if (readOnly && memo->textInteractionFlags() != flags) memo->setTextInteractionFlags(flags);
            const auto wrap = c.GetBool("WordWrap") ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
            if (memo->lineWrapMode() != wrap) memo->setLineWrapMode(wrap);
            const std::string bars = c.Get("ScrollBars");
            const Qt::ScrollBarPolicy vertical =
                bars == "ssVertical" || bars == "ssBoth" ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
            const Qt::ScrollBarPolicy horizontal =
                bars == "ssHorizontal" || bars == "ssBoth" ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
            if (memo->verticalScrollBarPolicy() != vertical) memo->setVerticalScrollBarPolicy(vertical);
            if (memo->horizontalScrollBarPolicy() != horizontal) memo->setHorizontalScrollBarPolicy(horizontal);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = Q(c.Get("Caption"));
            if (button->text() != text) button->setText(text);
            if (button->isCheckable() || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
                if (!button->isCheckable()) button->setCheckable(true);
                if (button->isChecked() != c.GetBool("Checked")) button->setChecked(c.GetBool("Checked"));
            }
            if (auto* push = qobject_cast<QPushButton*>(button)) {
                // A focused push button looks like the default one (Return presses it); the
                // form's default button looks so while the focus is on no push button.
                TForm* form = c.OwningForm();
                TControl* active = form ? form->ActiveControl : nullptr;
                const bool onPush = active && active != form && IsPushButtonClass(active->ClassName());
                if (const bool def = onPush ? active == &c : c.GetBool("Default"); push->isDefault() != def) push->setDefault(def);
            }
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            SyncList(c, *list);
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            SyncCombo(c, *combo);
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            if (const QString title = PlainCaption(c.Get("Caption")); group->title() != title) group->setTitle(title);
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            // (A tab's text set anew lays the whole bar out again and repaints it.)
            for (int i = 0; i < tabs->count(); ++i)
                for (auto& [sheet, sw] : w.widgets)
                    if (sw == tabs->widget(i))
                        if (const QString text = PlainCaption(sheet->Get("Caption")); tabs->tabText(i) != text)
                            tabs->setTabText(i, text);
            const int index = c.GetInt("TabIndex");
            if (index >= 0 && index < tabs->count() && tabs->currentIndex() != index) tabs->setCurrentIndex(index);
        } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
            const bool gauge = k == "TGauge";
            const int low = c.GetInt(gauge ? "MinValue" : "Min"), high = c.GetInt(gauge ? "MaxValue" : "Max");
            if (bar->minimum() != low || bar->maximum() != std::max(low, high)) bar->setRange(low, high);
            if (const int value = c.GetInt(gauge ? "Progress" : "Position"); bar->value() != value) bar->setValue(value);
            if (const bool text = gauge && c.GetBool("ShowText"); bar->isTextVisible() != text) bar->setTextVisible(text);
            const Qt::Orientation orientation =
                c.Get("Orientation") == "pbVertical" || c.Get("Kind") == "gkVerticalBar" ? Qt::Vertical : Qt::Horizontal;
            if (bar->orientation() != orientation) bar->setOrientation(orientation);
        } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
            // Each setting only when it changes: a spin box's range and a slider's ticks lay the
            // widget out again at every call, which wakes the wait of the page again.
            const Qt::Orientation orientation = c.Get("Orientation") == "trVertical" ? Qt::Vertical : Qt::Horizontal;
            if (slider->orientation() != orientation) slider->setOrientation(orientation);
            const int low = c.GetInt("Min"), high = c.GetInt("Max");
            if (slider->minimum() != low || slider->maximum() != std::max(low, high)) slider->setRange(low, high);
            if (const int value = c.GetInt("Position"); slider->value() != value) slider->setValue(value);
            const QSlider::TickPosition ticks = c.Get("TickStyle") == "tsNone" ? QSlider::NoTicks : QSlider::TicksBelow;
            if (slider->tickPosition() != ticks) slider->setTickPosition(ticks);
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            const int low = c.GetInt("Min"), high = c.GetInt("Max");
            if (spin->minimum() != low || spin->maximum() != std::max(low, high)) spin->setRange(low, high);
            if (const int value = c.GetInt("Position"); spin->value() != value) spin->setValue(value);
        } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
            std::vector<std::string> items = c.Items;
            SyncTreeNodes(c, *tree, items);
        } else if (auto* browser = qobject_cast<QTextBrowser*>(widget)) {
            std::string& shown = w.shownFile[&c];
            if (shown != c.CurrentFile) {
                shown = c.CurrentFile;
                const std::filesystem::path host = !shown.empty() && shown[0] == '/' ? std::filesystem::path(shown)
                                                                                    : machine::ResolveAnsi(shown).host;
                QFile file(HostQ(host.string()));
                if (!shown.empty() && file.open(QIODevice::ReadOnly))
                    browser->setHtml(HtmlText(file.readAll()));
                else
                    browser->clear();
            }
        } else if (auto* frame = qobject_cast<QFrame*>(widget)) {
            if (k == "TBevel") {
                const int style = QFrame::Box | (c.Get("Style") == "bsRaised" ? QFrame::Raised : QFrame::Sunken);
                if (frame->frameStyle() != style) frame->setFrameStyle(style);
            } else if (k == "TShape" || k == "TRzFormShape") {
                const auto brush = c.Unmodelled.find("Brush.Color");
                SetBackground(frame, ToColor(brush == c.Unmodelled.end() ? "clWhite" : brush->second));
                if (frame->frameStyle() != (QFrame::Box | QFrame::Plain)) frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            } else if (!c.GetBool("ParentColor") && k != "TImage" && k != "TAeroPngImage" && k != "TVistaGlass") {
                SetBackground(frame, ToColor(c.Get("Color")));
            }
        }
        if (Is(k, {"TPanel", "TGroupBox", "TTabSheet"}) && !c.GetBool("ParentColor"))
            SetBackground(widget, ToColor(c.Get("Color")));
        --syncing_;
    }

    // A memo's lines as its widget holds them.
    static std::string MemoLines(const TControl& c) {
        std::string lines;
        size_t size = c.Items.size();
        for (const std::string& item : c.Items) size += item.size();
        lines.reserve(size);
        for (size_t i = 0; i < c.Items.size(); ++i) {
            if (i) lines += '\n';
            lines += c.Items[i];
        }
        return lines;
    }

    // Whether `joined` is what MemoLines makes of the memo's lines, without joining them.
    static bool SameLines(const TControl& c, const std::string& joined) {
        size_t at = 0;
        for (size_t i = 0; i < c.Items.size(); ++i) {
            if (i) {
                if (at >= joined.size() || joined[at] != '\n') return false;
                ++at;
            }
            const std::string& item = c.Items[i];
            if (joined.compare(at, item.size(), item) != 0) return false;
            at += item.size();
        }
        return at == joined.size();
    }

    // The control's size; a definition that leaves Width or Height out means the class's
    // own default, as the form designer streams only what differs from it.
    static QSize ControlSize(TControl& c) {
        static const std::map<std::string, std::pair<int, int>> defaults = {
            {"TButton", {75, 25}},      {"TBitBtn", {75, 25}},       {"TAeroButton", {75, 25}},
            {"TRzBmpButton", {75, 25}}, {"TSpeedButton", {23, 22}},  {"TEdit", {121, 21}},
            {"TMaskEdit", {121, 21}},   {"TComboBox", {145, 21}},    {"TDriveComboBox", {145, 19}},
            {"TFilterComboBox", {145, 21}}, {"TPTShellCombo", {145, 21}}, {"TMemo", {185, 89}},
            {"TRichEdit", {185, 89}},   {"TRzCheckBox", {97, 17}},   {"TRzRadioButton", {113, 17}},
            {"TListBox", {121, 97}},    {"TCheckListBox", {121, 97}}, {"TFileListBox", {145, 97}},
            {"TDirectoryListBox", {145, 97}}, {"TTreeView", {121, 97}}, {"TPTShellTree", {121, 97}},
            {"TPTShellList", {121, 97}}, {"TGroupBox", {185, 105}},  {"TPanel", {185, 41}},
            {"TImage", {105, 105}},     {"TShape", {65, 65}},        {"TBevel", {50, 50}},
            {"TProgressBar", {150, 16}}, {"TTrackBar", {150, 45}},   {"TUpDown", {17, 21}},
            {"TGauge", {100, 100}},     {"TPageControl", {289, 193}}, {"THTMLViewer", {150, 150}},
            {"TLabel", {0, 13}},        {"TStaticText", {0, 17}},    {"TGlowLabel", {0, 13}},
        };
        int width = c.GetInt("Width"), height = c.GetInt("Height");
        const auto it = defaults.find(c.ClassName());
        const std::pair<int, int> def = it == defaults.end() ? std::pair<int, int>{100, 25} : it->second;
        if (width <= 0) width = def.first > 0 ? def.first : std::max(1, static_cast<int>(c.Get("Caption").size()) * 6);
        if (height <= 0) height = def.second;
        return {width, height};
    }

    // Whether `items` differ from those the widget was last given (then kept as given).
    bool ShownItemsChanged(const QObject& widget, const std::vector<std::string>& items) {
        auto shown = shownItems_.find(&widget);
        if (shown == shownItems_.end()) {
            shown = shownItems_.emplace(&widget, std::nullopt).first;
            QObject::connect(&widget, &QObject::destroyed, &focusWatch_, [this, key = &widget] { shownItems_.erase(key); });
        }
        if (shown->second && *shown->second == items) return false;
        shown->second = items;
        return true;
    }

    void SyncList(TControl& c, QListWidget& list) {
        const bool checks = c.ClassName() == "TCheckListBox";
        // The items on screen are compared as the model had them when they were made: the
        // text a widget shows need not convert back to the same bytes (a byte that is no
        // character of the code page shows as the replacement character).
        if (ShownItemsChanged(list, c.Items)) {
            list.clear();
            for (const std::string& item : c.Items) list.addItem(Q(item));
        }
        const auto mode = c.GetBool("MultiSelect") ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
        if (list.selectionMode() != mode) list.setSelectionMode(mode);
        // A list that keeps its items' levels (a folder list) shows them indented.
        const std::vector<int32_t> levels = TreeNodeNumbers(c, kTreeNodeLevels);
        if (!levels.empty() && !dynamic_cast<TIndentDelegate*>(list.itemDelegate()))
            list.setItemDelegate(new TIndentDelegate(&list));
        for (int i = 0; i < list.count() && !levels.empty(); ++i) {
            const int level = NumberAt(levels, static_cast<size_t>(i));
            if (list.item(i)->data(kLevelRole).toInt() != level) list.item(i)->setData(kLevelRole, level);
        }
        for (int i = 0; i < list.count(); ++i) {
            const auto at = static_cast<size_t>(i);
            QListWidgetItem* item = list.item(i);
            const bool selected = (at < c.Selected.size() && c.Selected[at]) || c.GetInt("ItemIndex") == i;
            if (item->isSelected() != selected) item->setSelected(selected);
            if (checks) {
                // (An item's flags set anew repaint the list, equal or not.)
                if (!(item->flags() & Qt::ItemIsUserCheckable)) item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                const Qt::CheckState state = at < c.Checked.size() && c.Checked[at] ? Qt::Checked : Qt::Unchecked;
                if (item->checkState() != state) item->setCheckState(state);
            }
        }
    }

    // A tree's nodes at their levels, every node expanded, with their pictures; the selected
    // node current.
    void SyncTreeNodes(TControl& c, QTreeWidget& tree, const std::vector<std::string>& items) {
        const std::vector<int32_t> levels = TreeNodeNumbers(c, kTreeNodeLevels);
        // The nodes on screen are compared as the model keeps them (no text is made of them
        // at each turn: a tree may have tens of thousands of nodes).
        auto shown = treeShapes_.find(&tree);
        if (shown == treeShapes_.end()) {
            shown = treeShapes_.emplace(&tree, TTreeShape{}).first;
            QObject::connect(&tree, &QObject::destroyed, &focusWatch_, [this, key = &tree] { treeShapes_.erase(key); });
        }
        if (!shown->second.made || shown->second.items != items || shown->second.levels != levels) {
            shown->second.made = true;
            shown->second.items = items;
            shown->second.levels = levels;
            shown->second.images.clear();
            shown->second.current = -2;
            tree.clear();
            const bool pictures = TreeHasImages(c);
            const std::vector<int32_t> images = TreeNodeNumbers(c, kTreeNodeImages);
            if (pictures) tree.setIconSize(QSize(kTreeImageSize, kTreeImageSize));
            QList<QTreeWidgetItem*> tops;
            std::vector<QTreeWidgetItem*> path;  // the last node made on every level
            // The widest row: its indent (one step per level, and one for the root's
            // branch), its picture and its text.
            const QFontMetrics metrics(tree.font());
            const int picture = pictures ? tree.iconSize().width() + 4 : 0;
            int widest = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                // The view lays out and deletes its nodes recursively: nodes deeper than it can
                // take hang under the deepest node it shows (the order stays; no one could see
                // the indent of such a level anyway).
                const size_t level = std::min<size_t>(
                    {static_cast<size_t>(std::max(NumberAt(levels, i), 0)), path.size(), kDeepestShownTreeLevel});
                path.resize(level);
                const QString text = Q(items[i]);
                auto* node = new QTreeWidgetItem(QStringList{text});
                widest = std::max(widest, static_cast<int>(level + 1) * tree.indentation() + picture +
                                              metrics.horizontalAdvance(text) + 12);
                if (pictures) {
                    const int image = NumberAt(images, i) == 1 ? 1 : 0;
                    node->setData(0, Qt::UserRole, image + 1);
                    node->setIcon(0, NodePicture(image));
                }
                if (path.empty())
                    tops.append(node);
                else
                    path.back()->addChild(node);
                path.push_back(node);
            }
            // The nodes are made apart from the view and handed to it at once.
            tree.addTopLevelItems(tops);
            tree.expandAll();
            tree.setProperty("tvxWidest", widest);
        }
        // The column fills the view when the rows are narrower, else it is as wide as the
        // widest row and the view scrolls sideways to it.
        const int columnWidth = std::max(tree.property("tvxWidest").toInt(), tree.viewport()->width());
        if (tree.header()->sectionSize(0) != columnWidth) tree.header()->resizeSection(0, columnWidth);
        if (std::vector<int32_t> images = TreeNodeNumbers(c, kTreeNodeImages); TreeHasImages(c) && images != shown->second.images) {
            shown->second.images = images;
            tree.setIconSize(QSize(kTreeImageSize, kTreeImageSize));
            // Only the pictures that changed: each change has the view find the node's place,
            // which costs the nodes above it.
            size_t i = 0;
            for (QTreeWidgetItemIterator it(&tree); *it; ++it, ++i) {
                const int image = NumberAt(images, i) == 1 ? 1 : 0;
                if ((*it)->data(0, Qt::UserRole).toInt() == image + 1) continue;
                (*it)->setData(0, Qt::UserRole, image + 1);
                (*it)->setIcon(0, NodePicture(image));
            }
        }
        // The selected node current, and scrolled into view when it changed (End in a deep
        // tree goes to a row far below and to the right).
        if (const int32_t index = c.GetInt("ItemIndex"); index != shown->second.current) {
            shown->second.current = index;
            const QModelIndex current = TreeIndex(tree, index);
            if (current.isValid() && tree.currentIndex() != current) tree.setCurrentIndex(current);
            if (current.isValid()) {
                tree.scrollTo(current);
                // The view scrolls to the node's row, not to its indent: a deep node's text
                // is brought into the view sideways as well.
                const QRect row = tree.visualRect(current);
                QScrollBar* bar = tree.horizontalScrollBar();
                if (row.left() < 0 || row.left() + 40 > tree.viewport()->width())
                    bar->setValue(bar->value() + row.left() - std::min(20, tree.viewport()->width() / 4));
            }
        }
    }

    // A feature node's picture: an empty box when it is left out (0), a ticked one when it is
    // installed.
    QIcon NodePicture(int32_t image) {
        QIcon* pictures = nodePictures_;
        const int which = image == 1 ? 1 : 0;
        if (pictures[which].isNull()) {
            QPixmap pixmap(kTreeImageSize, kTreeImageSize);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
            p.setBrush(Qt::white);
            p.drawRect(2, 2, 11, 11);
            if (which == 1) {
                p.setPen(QPen(QColor(0x10, 0x70, 0x10), 2));
                p.drawLine(4, 8, 7, 11);
                p.drawLine(7, 11, 12, 4);
            }
            p.end();
            pictures[which] = QIcon(pixmap);
        }
        return pictures[which];
    }

    void SyncCombo(TControl& c, QComboBox& combo) {
        const std::string& k = c.ClassName();
        std::vector<std::string> items = c.Items;
        std::string current = c.Get("Text");
        if (k == "TDriveComboBox") {
            // The machine's drives.
            items.clear();
            for (const auto& [letter, type] : machine::GetProfile().drives) {
                (void)type;
                items.push_back(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter)))) + ":");
            }
            const std::string drive = c.Get("Drive");
            current = drive.empty() ? std::string() : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(drive[0])))) + ":";
        } else if (k == "TPTShellCombo") {
            current = c.Get("Path");
            if (items.empty() && !current.empty()) items = {current};
        }
        if (ShownItemsChanged(combo, items)) {
            combo.clear();
            for (const std::string& item : items) combo.addItem(Q(item));
        }
        const bool editable = k == "TComboBox" && c.Get("Style") != "csDropDownList";
        if (combo.isEditable() != editable) {
            combo.setEditable(editable);
            if (editable) {
                // Return in the edit goes to the page's default button; the widget adds no
                // item of its own (its items are the model's).
                combo.setInsertPolicy(QComboBox::NoInsert);
                TControl* cp = &c;
                QObject::connect(combo.lineEdit(), &QLineEdit::textEdited, &combo,
                                 [this, cp](const QString& t) { UserTyped(*cp, S(t)); });
            }
        }
        // Each only when it differs: the current index set anew writes its item's text into
        // an editable box's edit, and a text that differs from it (typed, or a definition's
        // own) would then be written back at every turn of the page's wait.
        const int found = combo.findText(Q(current));
        const int index = k == "TComboBox" && c.GetInt("ItemIndex") >= 0 ? c.GetInt("ItemIndex") : found;
        if (index >= 0 && index < combo.count() && combo.currentIndex() != index) combo.setCurrentIndex(index);
        if (editable && combo.currentText() != Q(current)) combo.setEditText(Q(current));
    }

    std::map<TForm*, TWindow> forms_;
    // The nodes each tree widget shows, as the model had them when they were made.
    struct TTreeShape {
        bool made = false;
        int32_t current = -2;  // the model's selected node last made current
        std::vector<std::string> items;
        std::vector<int32_t> levels, images;
    };
    std::map<const QTreeWidget*, TTreeShape> treeShapes_;
    std::map<const QObject*, std::optional<std::vector<std::string>>> shownItems_;  // lists and combo boxes
    std::map<HWND, std::unique_ptr<TDialogView>> modeless_;  // the modeless dialogs shown
    int pumping_ = 0;  // a modeless dialog's owner is pumping: no turn within that turn
    QAbstractEventDispatcher* dispatcher_ = nullptr;
    bool offscreen_ = false;
    bool forsaken_ = false;  // the display is gone
    bool trayAreaSeen_ = false;  // a notification area stood there for the visible icons
    std::string shotFolder_;
    int shots_ = 0;
    int syncing_ = 0;     // model values are being put into widgets: their signals are no user's
    int delivering_ = 0;  // a scripted action's input events are under way
    int closing_ = 0;     // the back end hides a window: no close of the user's
    uint64_t clicks_ = 0;  // clicks the widgets passed on
    QIcon nodePictures_[2];  // a tree node left out, installed
    QObject focusWatch_;     // the focus signal's receiver, gone with the back end
    std::atomic<bool> closeAllPosted_{false};  // the cancel's closing of every modal window is posted
    std::unique_ptr<TShowWatch> closeWatch_;   // after the cancel: windows with loops of their own close
    TGoneWatch goneWatch_{*this};              // dialogs and popups destroyed from outside close
};

// Where the display is gone (the window system library ends the process when its
// connection breaks): the back end lets go of its windows and the display's loss takes its
// road. Taken when the library says so, on the main thread just before it ends the process,
// else among the process's exit handlers, before the back end and its windows would go.
void TakeLostDisplayRoad() {
    static bool taken = false;
    if (taken || !ConnectionBroken()) return;
    taken = true;
    if (TQtBackend* live = gLiveBackend) {
        live->Forsake();
        if (&Ui() == static_cast<TUiBackend*>(live)) AbandonUi();
    }
    DisplayLost();
}

void LostDisplayAtExit() { TakeLostDisplayRoad(); }

// Qt's messages, passed on; the one the window system library writes as its connection breaks
// (just before it ends the process) starts the display's loss first.
void WatchQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (gQtMessages)
        gQtMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke"))) TakeLostDisplayRoad();
}

int64_t Point(int x, int y) {
    return (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x);
}

void TFormWindow::closeEvent(QCloseEvent* event) {
    // The form decides: a refused close keeps the window; an accepted one ends a modal show
    // or hides the form, and the back end then hides the window.
    event->ignore();
    backend_.FormWindowEvent(form_, WM_CLOSE);
}

void TFormWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isMinimized()) return;
    const QPoint p = pos();
    if (p != QPoint(form_.GetInt("Left"), form_.GetInt("Top"))) backend_.FormWindowEvent(form_, WM_MOVE, 0, Point(p.x(), p.y()));
}

void TFormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isMinimized()) return;
    backend_.FormWindowEvent(form_, WM_SIZE, 0, Point(width(), height()));
}

void TFormWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        backend_.FormWindowEvent(form_, WM_ACTIVATE, isActiveWindow() ? WA_ACTIVE : WA_INACTIVE);
    } else if (event->type() == QEvent::WindowStateChange && !backend_.Syncing()) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState() & Qt::WindowMinimized, now = windowState() & Qt::WindowMinimized;
        if (was != now) backend_.FormWindowEvent(form_, WM_SYSCOMMAND, now ? SC_MINIMIZE : SC_RESTORE);
    }
}

void TFormWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    backend_.FormMouseDown(form_, event->button() == Qt::RightButton, p.x(), p.y());
}

bool TClickFilter::eventFilter(QObject* watched, QEvent* event) {
    if (viewport_) {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* view = qobject_cast<QAbstractItemView*>(static_cast<QWidget*>(watched)->parentWidget());
        // Every button on a tree view (its node's picture may open a menu), the right one on
        // the other item views.
        const bool left = mouse->button() == Qt::LeftButton;
        if (mouse->button() != Qt::RightButton && !(left && control_.ClassName() == "TTreeView")) return false;
        int32_t row = -1;
        bool onPicture = false;
        if (view) {
            const QPoint p = mouse->position().toPoint();
            const QModelIndex at = view->indexAt(p);
            if (auto* tree = qobject_cast<QTreeWidget*>(view); tree && at.isValid()) {
                row = TreeRow(*tree, at);
                // A node's picture is drawn first in its cell.
                const QTreeWidgetItem* node = tree->itemFromIndex(at);
                onPicture = node && !node->icon(0).isNull() && p.x() < PictureRight(*view, at);
            } else if (at.isValid()) {
                row = at.row();
            }
        }
        backend_.WidgetMouseUp(control_, row, onPicture, !left);
        return false;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        return backend_.WidgetKey(control_, static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event),
                                  event->type() == QEvent::KeyPress);
    if (event->type() == QEvent::MouseButtonRelease && !qobject_cast<QAbstractButton*>(watched)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && widget->isEnabled() && widget->rect().contains(mouse->position().toPoint()))
            backend_.WidgetClicked(control_);
    }
    return false;
}

QImage ToImage(const TPngPicture& picture) {
    if (picture.Empty()) return {};
    // Straight alpha in 0xAARRGGBB words is Qt's ARGB32.
    return QImage(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
                  picture.width * 4, QImage::Format_ARGB32)
        .copy();
}

QRect ToRect(const TRect32& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

bool TGlassView::Drawing(TGlassDrawing& d) {
    if (auto* b = Button())
        d = b->Paint();
    else if (auto* image = dynamic_cast<TAeroPngImage*>(&control_))
        d = image->Paint();
    else if (auto* label = dynamic_cast<TGlowLabel*>(&control_))
        d = label->Paint();
    else
        return false;
    return true;
}

void TGlassView::Follow() {
    TGlassDrawing d;
    if (!Drawing(d)) return;
    std::string drawn = DescribeDrawing(control_.Name(), d) + "|" + control_.Get("Alignment") + "|" +
                        control_.Get("Layout") + "|" + (control_.GetBool("WordWrap") ? "w" : "") + "|" +
                        std::to_string(width()) + "x" + std::to_string(height());
    uint64_t hash = 1469598103934665603ull;  // the pixels' FNV-1a
    for (const uint32_t px : d.image.pixels) hash = (hash ^ px) * 1099511628211ull;
    drawn += "|" + std::to_string(d.image.width) + "x" + std::to_string(d.image.height) + ":" + std::to_string(hash);
    if (drawn == drawn_) return;
    drawn_ = std::move(drawn);
    update();
}

void TGlassView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TGlassDrawing d;
    if (!Drawing(d)) return;
    if (d.background.rfind("clGradient", 0) == 0) painter.fillRect(rect(), ToColor(d.background));
    if (!d.image.Empty()) painter.drawImage(ToRect(d.rect), ToImage(d.image));
    if (!d.textStyle.empty() && !d.text.empty()) {
        const std::string align = control_.Get("Alignment"), layout = control_.Get("Layout");
        int flags = align == "taCenter" ? Qt::AlignHCenter : align == "taRightJustify" ? Qt::AlignRight : Qt::AlignLeft;
        flags |= layout == "tlCenter" ? Qt::AlignVCenter : layout == "tlBottom" ? Qt::AlignBottom : Qt::AlignTop;
        if (control_.GetBool("WordWrap")) flags |= Qt::TextWordWrap;
        const QRect r = ToRect(d.rect);
        const QString text = Q(d.text);
        if (d.textStyle == "embossed") {
            painter.setPen(ToColor("clBtnHighlight"));
            painter.drawText(r.translated(1, 1), flags, text);
            painter.setPen(ToColor("clBtnShadow"));
            painter.drawText(r, flags, text);
        } else {
            if (d.glow) {
                // The glow: the text spread in white, fading with the distance.
                const int radius = std::max(1, d.glowSize / 2);
                for (int dy = -radius; dy <= radius; ++dy)
                    for (int dx = -radius; dx <= radius; ++dx) {
                        const int distance = std::max(std::abs(dx), std::abs(dy));
                        if (distance == 0) continue;
                        painter.setPen(QColor(255, 255, 255, 160 / distance));
                        painter.drawText(r.translated(dx, dy), flags, text);
                    }
            }
            painter.setPen(ToColor("clWindowText"));
            painter.drawText(r, flags, text);
        }
    }
    if (d.focusRect) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

TMouseButton ToButton(Qt::MouseButton b) {
    return b == Qt::LeftButton ? TMouseButton::Left : b == Qt::RightButton ? TMouseButton::Right : TMouseButton::Middle;
}

void TGlassView::mousePressEvent(QMouseEvent* event) {
    auto* b = Button();
    if (!b) return QWidget::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    backend_.GlassInput(control_, [&] { b->MouseDown(ToButton(event->button()), p.x(), p.y()); });
}

void TGlassView::mouseMoveEvent(QMouseEvent* event) {
    auto* b = Button();
    if (!b) return QWidget::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    backend_.GlassInput(control_, [&] { b->MouseMove(p.x(), p.y()); });
}

void TGlassView::mouseReleaseEvent(QMouseEvent* event) {
    auto* b = Button();
    if (!b) return QWidget::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    backend_.GlassInput(control_, [&] { b->MouseUp(ToButton(event->button()), p.x(), p.y()); });
}

void TGlassView::enterEvent(QEnterEvent*) {
    if (auto* b = Button()) backend_.GlassInput(control_, [&] { b->MouseEnter(); });
}

void TGlassView::leaveEvent(QEvent*) {
    if (auto* b = Button()) backend_.GlassInput(control_, [&] { b->MouseLeave(); });
}

uint16_t VirtualKey(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return VK_RETURN;
    if (key == Qt::Key_Space) return VK_SPACE;
    return static_cast<uint16_t>(key & 0xFFFF);
}

bool TGlassView::event(QEvent* event) {
    // Tab and Shift+Tab walk the form's tab order, as on every other control (the widget's
    // own handling would walk Qt's order of creation).
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return backend_.WidgetKey(control_, this, key, event->type() == QEvent::KeyPress) || QWidget::event(event);
    }
    return QWidget::event(event);
}

void TGlassView::keyPressEvent(QKeyEvent* event) {
    auto* b = Button();
    if (!b) return QWidget::keyPressEvent(event);
    backend_.GlassInput(control_, [&] { b->KeyDown(VirtualKey(event->key())); });
}

void TGlassView::keyReleaseEvent(QKeyEvent* event) {
    auto* b = Button();
    if (!b || event->isAutoRepeat()) return QWidget::keyReleaseEvent(event);
    backend_.GlassInput(control_, [&] { b->KeyUp(VirtualKey(event->key())); });
}

bool TGlassFramePainter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint) return false;
    const TGlassFrame frame = form_.GlassFrame();
    if (!frame.enabled) return false;
    auto* top = static_cast<QWidget*>(watched);
    QPainter painter(top);
    const QColor color = ToColor(form_.GetBool("WindowIsActive") ? "clGradientActiveCaption" : "clGradientInactiveCaption");
    QRegion glass(top->rect());
    if (!frame.sheetOfGlass) {
        const TRect32 inner = InnerGlassRect(form_, frame);
        glass -= QRegion(ToRect(inner));
    }
    painter.setClipRegion(glass);
    painter.fillRect(top->rect(), color);
    return false;
}

}  // namespace

}  // namespace vcl

// The entry point ChooseUi looks up: the back end, or nullptr when no display opens.
extern "C" __attribute__((visibility("default"))) vcl::TUiBackend* tvx_create_qt_backend() {
    if (!QCoreApplication::instance()) {
        if (!vcl::DisplayOpens()) return nullptr;
        // The application lives as long as the process: Qt cannot be set up twice, and ending
        // it while static objects go would outlive the plugins it loaded.
        static int argc = 1;
        static char name[] = "tarvex";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setFont(QFont("DejaVu Sans", 8));
    }
    return new vcl::TQtBackend;
}
