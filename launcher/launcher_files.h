// Native file pickers (zenity, kdialog) and their self-test.
#pragma once

// 0 when VANTRA_UI_PICKER_SELFTEST does not ask for the self-test; 1 after running it.
int launcher_file_picker_selftest();
