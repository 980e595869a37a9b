// Stand-in until the Memory Card Manager lands: no card service table is
// read, so the manager's button never shows and the manager never opens.
#include "launcher/ui/launcher_imgui_cards.h"

namespace vui {

int card_service_version(const VantraLauncherCCardService*) { return 0; }
void card_manager_open(LauncherModel*) {}

}  // namespace vui
