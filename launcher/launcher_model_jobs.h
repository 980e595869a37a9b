// Setup-job operations of the launcher model that the UI script and the
// frame loop call (the job slot itself lives with the setup jobs).
#pragma once

struct LauncherModel;

void launcher_model_import_mod_resource(LauncherModel* model, const char* package_id,
                                        const char* feature_id, const char* resource_id,
                                        const char* path);
void launcher_model_start_pending_mod_import(LauncherModel* model);
