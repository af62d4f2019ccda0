/*
 * Parses text rules of the form "if one component's property equals or differs from a value, set
 * another property" and runs them against a form. ApplyDialogRules splits the comma text into
 * lines, and each line is parsed, tested and applied before the next is read, so later rules see
 * what earlier ones wrote. Nested calls share the file-level counters, which limit both depth and
 * total lines and start afresh only with an outermost call.
 */
#include "dialogs/DialogRules.h"

#include "rtl/strings.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"

namespace tarvex {

namespace {

// Text up to `sep` (all of it when missing), and the rest past the separator; a missing
// separator still moves the rest on by the separator's length.
std::string Take(std::string& t, const std::string& sep) {
    const size_t at = t.find(sep);
    if (at == std::string::npos) {
        std::string field;  // the field stays empty; the next one starts a separator further
        t = t.size() > sep.size() ? t.substr(sep.size()) : std::string();
        return field;
    }
    std::string field = t.substr(0, at);
    t.erase(0, at + sep.size());
    return field;
}

int g_nesting = 0;   // main thread only: depth of ApplyDialogRules calls
int g_steps = 0;     // rule lines run within the outermost call
bool g_stopLogged = false;

}  // namespace

TRuleLine ParseRuleLine(const std::string& line) {
    TRuleLine r;
    // The first four characters are dropped unchecked: "IF (A.Text = x)  THEN  B.Caption := y;"
    // goes on from "A.Text". The Take calls below consume t from the left, so their order must
    // follow the line's layout.
    std::string t = line.size() > 4 ? line.substr(4) : std::string();
    r.conditionComponent = Take(t, ".");
    const size_t eq = t.find(" = ");
    const size_t ne = t.find(" <> ");
    // The operator that comes first wins, so one inside the value is plain text: "Text = a <> b"
    // tests for equality with "a <> b".
    r.notEqual = ne != std::string::npos && (eq == std::string::npos || ne < eq);
    r.conditionProperty = Take(t, r.notEqual ? " <> " : " = ");
    r.conditionValue = Take(t, ")  THEN  ");
    r.targetComponent = Take(t, ".");
    r.targetProperty = Take(t, " := ");
    const size_t semi = t.find(';');
    r.targetValue = semi == std::string::npos ? std::string() : t.substr(0, semi);
    return r;
}

void ExpandRuleValue(vcl::TForm& form, std::string& value) {
    const size_t dot = value.find('.');
    if (dot == std::string::npos) return;
    vcl::TComponent* c = form.FindComponent(value.substr(0, dot));
    if (!c) return;
    // A value that names no existing component and property stays as the literal it was.
    if (auto text = c->GetPropText(value.substr(dot + 1))) value = *text;
}

std::string GetComponentProperty(vcl::TForm& form, const std::string& component, const std::string& property) {
    vcl::TComponent* c = form.FindComponent(component);
    if (!c) return {};
    // A missing component or property reads as empty text, so it equals an empty condition value.
    return c->GetPropText(property).value_or(std::string());
}

void SetComponentProperty(vcl::TForm& form, const std::string& component, const std::string& property,
                          const std::string& text) {
    vcl::TComponent* c = form.FindComponent(component);
    if (!c) return;
    const vcl::TPropDef* def = c->FindProperty(property);
    if (!def || def->kind == vcl::TPropKind::Event) return;
    // Skipping a write of the same text lets rules that set each other settle.
    if (c->GetPropText(property) == text) return;
    c->SetPropText(property, text);
}

void ApplyDialogRules(vcl::TForm& form, const std::string& ruleLinesCommaText) {
    if (g_nesting == 0) {
        g_steps = 0;
        g_stopLogged = false;
    }
    if (g_nesting >= kMaxRuleNesting || g_steps >= kMaxRuleSteps) {
        if (!g_stopLogged) {
            g_stopLogged = true;
            vcl::UiLog("Dialog rules of " + form.Hint() + " stopped at nesting level " + std::to_string(g_nesting) +
                       " after " + std::to_string(g_steps) + " rule lines: the rules keep changing each other");
        }
        return;
    }
    // Declared after the refusal above, so only admitted calls count, and every way out restores
    // the depth.
    struct Depth {
        Depth() { ++g_nesting; }
        ~Depth() { --g_nesting; }
    } depth;
    for (const std::string& line : rtl::FromCommaText(ruleLinesCommaText)) {
        // The budget covers nested calls too; once it is spent, the outer loops also stop at their
        // next line.
        if (++g_steps > kMaxRuleSteps) {
            if (!g_stopLogged) {
                g_stopLogged = true;
                vcl::UiLog("Dialog rules of " + form.Hint() + " stopped after " + std::to_string(kMaxRuleSteps) +
                           " rule lines at nesting level " + std::to_string(g_nesting));
            }
            return;
        }
        TRuleLine r = ParseRuleLine(line);
        ExpandRuleValue(form, r.conditionValue);
        const std::string current = GetComponentProperty(form, r.conditionComponent, r.conditionProperty);
        const bool applies = r.notEqual ? current != r.conditionValue : current == r.conditionValue;
        if (!applies) continue;
        ExpandRuleValue(form, r.targetValue);
        SetComponentProperty(form, r.targetComponent, r.targetProperty, r.targetValue);
    }
}

}  // namespace tarvex
