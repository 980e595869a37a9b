// The game's text translations: a mod package whose feature
// "text-translation" claims the trusted plugin of that name, offers the
// choice option "language" and ships its table as translation.txt in its
// version folder. The plugin loads the table into the text patcher when the
// machine exists and keeps the game's text in that language every frame.
#pragma once

// Registers the plugin; before the mod runtime starts.
void ZephRegisterTextTranslation();
