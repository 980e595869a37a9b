// The Memory Card Manager's entry points the saves panel and the frame loop
// call.
#pragma once

struct LauncherModel;
struct VantraLauncherCCardService;

namespace vui {

// The version a card service table declares (1 is the one served), 0 for none.
int card_service_version(const VantraLauncherCCardService* api);
// The manager's opening steps over the model's card service and card paths.
void card_manager_open(LauncherModel* model);

}  // namespace vui
