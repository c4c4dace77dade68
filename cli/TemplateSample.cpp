/*
 * Holds the sample template file as one string constant, comments included, with nothing computed
 * at run time. The header must be included here: a const array at namespace scope is private to
 * its source file unless an extern declaration comes first, and other files could not link to it.
 */
#include "cli/TemplateSample.h"

namespace cli {

// A raw string keeps quotes and line breaks as typed, and ends at the first closing parenthesis
// directly followed by a double quote, so the text must not contain that pair. By the rules in the
// text, Ledger uses fields one and two, PayrollHost one to three, and Intranet one, two and four.
// A new template needs both its own section and an entry in a group section that names it.
const char kTemplateSample[] =
    R"(; Application templates: the applications that provisioning instructions
; may name, and which of a credential's four fields each of them uses.
;
; Lines that begin with ';' are comments; names match ignoring letter case.
;
; The top level (the entries before the first [section]) lists the
; application groups: each entry whose value begins with "*" names a group
; section. The group section's name says what kind of application its
; templates are:
;   *Other Apps   desktop and other applications
;                 fields: IDCtrl, PassKeyCtrl, OtherCtrl1, OtherCtrl2
;   *Web Site     web sites; instructions for them are refused
;   *Mainframe    host sessions
;                 fields: IDField, PassField, OtherField1, OtherField2
;   *Other Webs   other web applications; fields as for *Mainframe
;
; A group section lists the ConfigKeys of its templates as its entries'
; values (the entry names are free). Each template is a section named by
; its ConfigKey. The four field entries are, in order, the user id, the
; password, the third and the fourth field: a field is used when its entry
; is present and its value does not contain -1 (an add must supply exactly
; the used fields, a modify only used ones). AppSubType is a number: when
; it has the bit of value 2 set, the third field of a new credential comes
; from the software token.

*Other Apps=*Other Apps
*Mainframe=*Mainframe
*Other Webs=*Other Webs
*Web Site=*Web Site

[*Other Apps]
App1=Ledger

[*Mainframe]
Host1=PayrollHost

[*Other Webs]
Web1=Intranet

[*Web Site]
Site1=PublicPortal

; A desktop application that signs on with a user id and a password.
[Ledger]
AppSubType=0
IDCtrl=1
PassKeyCtrl=2
OtherCtrl1=-1
OtherCtrl2=-1

; A host session: user id, password, and a one-time code in the third
; field, filled from the software token (AppSubType 2) when a credential is
; added. The field is enabled, so an ADD must still supply a third field
; (any value) to pass the exact check.
[PayrollHost]
AppSubType=2
IDField=1
PassField=2
OtherField1=3
OtherField2=-1

; A web application with a user id, a password and a domain in the fourth
; field.
[Intranet]
AppSubType=0
IDField=1
PassField=2
OtherField1=-1
OtherField2=4

; A web site: listed so that instructions naming it are recognised, and
; refused.
[PublicPortal]
AppSubType=0
)";

}  // namespace cli
