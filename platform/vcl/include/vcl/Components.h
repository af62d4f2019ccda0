// The component model: components with an owner and a name, controls with a parent, a
// window handle and a window procedure, forms that own everything loaded into them, and the
// 44 control classes a dialog definition may contain.
//
// Published properties are read and written by name as text, the way the form designer's
// property interface gives them: integers in decimal, Booleans and other enumerations by
// their identifiers, sets as "[a,b]", colours by name where one exists, strings as they are.
// Names match without regard to case; values are checked against the property's kind and a
// text that does not fit raises EConvertError. A write that changes a value fires the event
// a user's change would fire: an edit's or memo's Text fires OnChange, Checked fires OnClick
// (a radio button that becomes checked unchecks its siblings), a trackbar's Position fires
// OnChange. Nothing fires while a form loads.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TPropKind : uint8_t {
    Integer,  // 32-bit signed, decimal
    Boolean,  // False, True
    Text,     // any text
    Enum,     // one identifier of the list
    Set,      // "[a,b]" of identifiers of the list
    Color,    // a named colour of the list or an integer
    Event,    // a handler name of the owning form (read only here)
};

struct TPropDef {
    const char* name;
    TPropKind kind;
    const char* defaultText;
    const char* idents = "";  // Enum, Set, Color: identifiers separated by ','
};

class TComponent;
class TControl;
class TForm;

using THandler = std::function<void(TComponent& sender)>;

// Messages a window procedure sees (the few the dialogs look at).
inline constexpr uint32_t WM_MOVE = 0x0003;
inline constexpr uint32_t WM_SIZE = 0x0005;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_NCHITTEST = 0x0084;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
// WM_SYSCOMMAND commands, WM_ACTIVATE states and hit-test answers.
inline constexpr uint32_t SC_SIZE = 0xF000;
inline constexpr uint32_t SC_MOVE = 0xF010;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;
inline constexpr uint32_t WA_INACTIVE = 0;
inline constexpr uint32_t WA_ACTIVE = 1;
inline constexpr int64_t HTCLIENT = 1;
inline constexpr int64_t HTCAPTION_HIT = 2;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr uint32_t WM_VSCROLL = 0x0115;
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;

struct TMessage {
    uint32_t msg = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    int64_t result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

struct TScrollInfo {
    int32_t min = 0;
    int32_t max = 0;
    uint32_t page = 0;
    int32_t pos = 0;
    int32_t trackPos = 0;
};

class TComponent {
public:
    TComponent(std::string className, TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& ClassName() const { return className_; }
    TComponent* Owner() const { return owner_; }
    // Components this one owns, in the order they were created.
    const std::vector<TComponent*>& Components() const { return ownedView_; }
    // First owned component whose Name matches without case; nullptr when none.
    TComponent* FindComponent(std::string_view name) const;
    // Frees an owned component (and what it owns).
    void RemoveComponent(TComponent* component);

    std::string Name() const { return Get("Name"); }
    int32_t Tag() const { return GetInt("Tag"); }
    std::string Hint() const { return Get("Hint"); }

    // The published properties, in class order.
    const std::vector<const TPropDef*>& Published() const { return props_; }
    const TPropDef* FindProperty(std::string_view name) const;  // without case
    // Text of a property; nullopt when the component has none of that name.
    std::optional<std::string> GetPropText(std::string_view name) const;
    // Writes a property from text. False when there is no such property; EConvertError when
    // the text does not fit it (event properties cannot be written here).
    bool SetPropText(std::string_view name, const std::string& text);

    // Shorthands on exact names of properties the class has ("" / 0 / false otherwise).
    std::string Get(std::string_view name) const;
    int32_t GetInt(std::string_view name) const;
    bool GetBool(std::string_view name) const;
    void Set(std::string_view name, const std::string& text) { SetPropText(name, text); }
    void SetInt(std::string_view name, int64_t value) { SetPropText(name, std::to_string(value)); }
    void SetBool(std::string_view name, bool value) { SetPropText(name, value ? "True" : "False"); }

    // Properties of a definition that the class does not model, kept as text by name.
    std::map<std::string, std::string> Unmodelled;

    // Events: the bound handler's name and function.
    void BindEvent(const std::string& event, const std::string& handlerName, THandler handler);
    void UnbindEvent(const std::string& event);
    std::string EventHandlerName(std::string_view event) const;
    bool HasHandler(std::string_view event) const;
    // Runs the handler bound to the event with this component as sender; false when none.
    bool Fire(std::string_view event);

    // The form that owns this component (itself for a form), or nullptr.
    TForm* OwningForm();
    virtual TControl* AsControl() { return nullptr; }

    // After the form that owns it has been read from a definition (every component of the
    // form exists by then).
    virtual void Loaded() {}

protected:
    // A class that reads a property from elsewhere (another component's state) answers its
    // text here; nullopt reads the stored text.
    virtual std::optional<std::string> ReadProperty(const TPropDef&) const { return std::nullopt; }
    // After a write that changed the value of a property (not while loading).
    virtual void Changed(const TPropDef& def, const std::string& old);
    // Writes the canonical text without the change hook (loading, linked properties).
    void Store(const TPropDef& def, std::string text);
    bool Loading() const;

private:
    friend class TForm;
    std::string className_;
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> owned_;
    std::vector<TComponent*> ownedView_;
    std::vector<const TPropDef*> props_;
    std::vector<std::string> values_;  // parallel to props_
    std::map<std::string, std::pair<std::string, THandler>> events_;
};

// The back end's view of a control change (Qt mirrors it into its widget).
class TControlObserver {
public:
    virtual ~TControlObserver() = default;
    virtual void ControlChanged(TControl& control, const std::string& property) = 0;
    // The form is being destroyed (its components still exist).
    virtual void FormDestroyed(TForm&) {}
};

class TControl : public TComponent {
public:
    TControl(std::string className, TComponent* owner);
    ~TControl() override;
    TControl* AsControl() override { return this; }

    TControl* Parent() const { return parent_; }
    void SetParent(TControl* parent);
    const std::vector<TControl*>& Children() const { return children_; }
    // Windowed controls own a window handle; graphic controls (labels, images, shapes) do not.
    bool Windowed() const { return windowed_; }

    // Visible and Enabled here and in every parent.
    bool Showing() const;
    bool EffectivelyEnabled() const;

    // The 32-bit window handle from the handle table, made on first use and new at each
    // recreation; 0 for a graphic control.
    uint32_t Handle();
    bool HandleAllocated() const { return handle_ != 0; }
    void RecreateWnd();
    void DestroyHandle();
    uint32_t Style = 0;
    uint32_t ExStyle = 0;

    // The window procedure: subclassing keeps the previous one and sets its own.
    TWndMethod WindowProc;
    void Perform(TMessage& message);

    TScrollInfo VScroll;
    // The list of a list, combo, check list or memo (lines), with selections and checks.
    std::vector<std::string> Items;
    std::vector<bool> Selected;
    std::vector<bool> Checked;

    // Memo and rich edit text: the lines joined with CR LF.
    std::string LinesText() const;
    void SetLinesText(const std::string& text);

    // An edit's caret and selection (characters), as the user's keys leave them.
    int32_t SelStart = 0;
    int32_t SelLength = 0;
    // Where the caret stands in a selection: at its start after Shift moved it leftwards
    // (Shift+Home, Shift+Left), else at its end. Shift and a caret key move that end.
    bool SelCaretAtStart = false;

    // Keyboard focus: the form's focused control. A form given the focus keeps its active
    // control, or passes the focus to its first tab stop when it has none that can take it.
    void SetFocus();
    bool Focused();

    // A user's change of the lines (memo, rich edit): fires OnChange.
    void LinesChanged();

    // An HTML viewer's document: the file shown and its title.
    std::string CurrentFile;
    std::string DocumentTitle;

protected:
    void Changed(const TPropDef& def, const std::string& old) override;
    // After SetParent changed the parent.
    virtual void ParentChanged() {}

private:
    TControl* parent_ = nullptr;
    std::vector<TControl*> children_;
    bool windowed_ = true;
    uint32_t handle_ = 0;
};

// The form's glass frame: the area of the client rectangle outside the inner rectangle
// (left, top) - (client width - right, client height - bottom), or all of it for a sheet
// of glass, takes the window frame's look.
struct TGlassFrame {
    bool enabled = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool sheetOfGlass = false;
};

class TForm : public TControl {
public:
    explicit TForm(std::string className = "TForm");
    ~TForm() override;

    // Handlers the form publishes, by name: events of loaded components bind to them.
    void PublishHandler(const std::string& name, THandler handler);
    const THandler* FindHandler(std::string_view name) const;  // without case

    // Creates a component of a registered class owned by this form (nullptr for a class
    // outside the 44).
    TComponent* CreateComponent(const std::string& className, TControl* parent);

    bool IsLoading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }

    TControl* ActiveControl = nullptr;
    TControlObserver* Observer = nullptr;

    // A modal show: while Modal, an accepted close ends it with ModalResult set to the
    // form's cancel result (CancelResult).
    bool Modal = false;
    int32_t ModalResult = 0;
    // The modal result of the form's cancel button (the button whose Cancel is True), else
    // 2 (cancel).
    int32_t CancelResult() const;
    // The form's own handling of its window messages (the default window procedure): close
    // through the close query, system commands, moves, sizes, activation, mouse-down and the
    // hit test. A form's WindowProc that handles some messages itself hands the rest here.
    void DefaultHandler(TMessage& message);

    // Every owned control with the given class, in owned order.
    std::vector<TControl*> ControlsOf(std::string_view className) const;

    // The glass frame; a plain form keeps it in its "GlassFrame.*" properties as the
    // definition streams them.
    virtual TGlassFrame GlassFrame();
    virtual void SetGlassFrame(const TGlassFrame& frame);

private:
    std::map<std::string, THandler> handlers_;  // key: upper-cased name
    bool loading_ = false;
};

// Classes whose components are objects of their own kind: a factory registered for a class
// name makes them (the glass controls are built in; layers above add theirs).
using TControlFactory = std::function<std::unique_ptr<TControl>(const std::string& className, TComponent* owner)>;
void RegisterControlClass(const std::string& className, TControlFactory factory);

// The 44 classes a definition may contain, in registration order.
const std::vector<std::string>& RegisteredClasses();
bool IsRegisteredClass(std::string_view className);
// Graphic (window-less) classes.
bool IsGraphicClass(std::string_view className);

// The control of a window handle; nullptr when the handle names none.
TControl* FindControl(uint32_t handle);
// SendMessage on the handle table: runs the control's window procedure; 0 without one.
int64_t SendMessageTo(uint32_t handle, uint32_t msg, uint64_t wParam, int64_t lParam);

// The controls the Tab key walks inside `parent`, in tab order: the windowed, enabled, visible
// controls with a tab order (0 and up) sorted by it; a control that holds windowed controls
// of its own (a panel, a group box, a page) stands for those at its place, as the focus
// never rests on it.
std::vector<TControl*> TabStops(TControl& parent);

// Case-insensitive comparison of ASCII names.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vcl
