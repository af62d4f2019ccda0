// Preparation of a pooled dialog before each show: the design text of every control kept
// once and shown again with today's variables (translated when a translation is in force),
// the caption's wizard suffix, the glass fallbacks of older Windows, content files from the
// support folder, the bindings of the controls to the form's handlers and to their
// variables, and the dialog's rules. PrepareDialog and UnprepareDialog themselves are the
// pool's (script/DialogPool.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {
class TComponent;
class TControl;
class TForm;
}  // namespace vcl

namespace tarvex {

class TPoolTemplate;
// PrepareDialog and UnprepareDialog on a form (the pool's calls do nothing in a silent run).
void PrepareDialogForm(TPoolTemplate& form);
void UnprepareDialogForm(TPoolTemplate& form);

// The dialog text table: design texts keyed by dialog file name and component name, stored
// once for the whole run.
std::string GetDialogText(const std::string& dialog, const std::string& component);
// Stores the design text unless the key is stored already.
void AddDialogText(const std::string& dialog, const std::string& component, const std::string& text);
// The text of the translation in force for that dialog file and component; without one, the
// stored design text.
std::string TranslateDialogText(const std::string& dialog, const std::string& component);
// The component's caption brought back to its stored text, translated when a translation is
// in force, with today's variables.
void TranslateComponentCaption(vcl::TComponent& component, const std::string& dialog);
void ClearDialogTexts();

// The lines of a content file read as text, whatever its bytes: CR LF, LF or CR end a line.
std::vector<std::string> SplitContentLines(const std::string& text);
// Every doubled backslash becomes one; a text that began with a doubled backslash keeps it.
std::string CollapseDoubleBackslashes(const std::string& text);
// The nearest existing folder of TARGETDIR.
std::string ComputeTargetAnchor();

// Width (fractional) and height of an average character of a font, measured on the
// 62-character sample. Headless: fixed metrics per font size.
struct TCharSize {
    double width = 0;
    int32_t height = 0;
};
TCharSize GetAverageCharSize(const vcl::TControl& control);
inline constexpr const char* kCharSizeSample = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Gives a memo only the scroll bars its text needs.
void AutoMemoScrollBars(vcl::TControl& memo);

// The texts shown when a content file is missing (language: the translation in force).
std::string MissingContentMessage(const std::string& className, int32_t tag, const std::string& language);
// The candidate file names of a content control, in order.
std::vector<std::string> ContentCandidates(const std::string& className, int32_t tag, const std::string& language);

}  // namespace tarvex
