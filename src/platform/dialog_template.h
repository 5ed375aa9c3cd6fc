/* The dialogs the library holds: RunSetup's progress dialog (resource 6001).
 *
 * One definition for the Windows resource script, which includes this file
 * through the resource compiler's preprocessor, and for the emulated
 * machine's dialog and the engine, which read the typed names below. The
 * resource compiler understands only the preprocessor and its own script, so
 * the facts are macros and the C++ part is hidden from it (RC_INVOKED).
 * Positions and sizes are in dialog units; styles are Win32 style bits by
 * value. The Cancel button's id is the system's IDCANCEL: the script takes it
 * from the system's header, C++ from platform.h. */
#ifndef QOR_PLATFORM_DIALOG_TEMPLATE_H
#define QOR_PLATFORM_DIALOG_TEMPLATE_H

#define QOR_PROGRESS_DIALOG_ID 6001
#define QOR_PROGRESS_CAPTION "Setup ..."
/* Placed at 0,0: the dialog is centred when it opens. */
#define QOR_PROGRESS_X 0
#define QOR_PROGRESS_Y 0
#define QOR_PROGRESS_WIDTH 187
#define QOR_PROGRESS_HEIGHT 75
/* WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT */
#define QOR_PROGRESS_STYLE 0x90C800C0
#define QOR_PROGRESS_FONT_POINTS 10
#define QOR_PROGRESS_FONT_NAME "System"

#define QOR_PROGRESS_CANCEL_TEXT "Cancel"
#define QOR_PROGRESS_CANCEL_X 67
#define QOR_PROGRESS_CANCEL_Y 46
#define QOR_PROGRESS_CANCEL_WIDTH 50
#define QOR_PROGRESS_CANCEL_HEIGHT 14
/* WS_CHILD | WS_VISIBLE | WS_TABSTOP */
#define QOR_PROGRESS_CANCEL_STYLE 0x50010000

#define QOR_PROGRESS_BAR_ID 6000
#define QOR_PROGRESS_BAR_CLASS "msctls_progress32"
#define QOR_PROGRESS_BAR_TEXT "Progress1"
#define QOR_PROGRESS_BAR_X 15
#define QOR_PROGRESS_BAR_Y 24
#define QOR_PROGRESS_BAR_WIDTH 154
#define QOR_PROGRESS_BAR_HEIGHT 9
/* WS_CHILD | WS_VISIBLE | WS_BORDER */
#define QOR_PROGRESS_BAR_STYLE 0x50800000

#ifndef RC_INVOKED

namespace qor::platform {

// What the engine and the emulated dialog read of the template; the rest is
// the resource script's alone.
constexpr int PROGRESS_DIALOG_ID = QOR_PROGRESS_DIALOG_ID;
constexpr int PROGRESS_BAR_ID = QOR_PROGRESS_BAR_ID;
constexpr const char* PROGRESS_CAPTION = QOR_PROGRESS_CAPTION;

}  // namespace qor::platform

#endif /* RC_INVOKED */

#endif /* QOR_PLATFORM_DIALOG_TEMPLATE_H */
