// What a page may use beyond the page itself. Pages may capture the microphone and the camera
// once the user allows it for their origin; every other permission request keeps WebKit's own
// answer (deny). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "webshell/core/app_handle.h"

namespace webshell::gtk {

struct WindowEntry;

enum class MediaDevices { kMicrophone, kCamera, kMicrophoneAndCamera };

// What the user is asked: the requesting page's origin ("scheme://host[:port]") and the devices.
struct MediaQuestion {
  std::string origin;
  MediaDevices devices = MediaDevices::kMicrophone;
};

// "use your microphone", "use your camera", "use your microphone and camera"
std::string_view media_purpose(MediaDevices devices);

// Called at most once with the user's answer, which then holds for the origin and devices for
// the rest of the run. Dropping it uncalled (the window went away) denies without remembering.
using MediaAnswer = std::function<void(bool allowed)>;
// Asks the user on behalf of the parent window; may answer at once or later.
using MediaPrompt =
    std::function<void(GtkWindow* parent, const MediaQuestion& question, MediaAnswer answer)>;

// Replaces how every window of the application asks; an empty function brings back the modal
// dialog.
void set_media_prompt(const ApplicationHandle& app, MediaPrompt prompt);

// Turns media capture on for the entry's view and answers the view's permission requests.
void connect_permissions(WindowEntry& entry);

}  // namespace webshell::gtk
