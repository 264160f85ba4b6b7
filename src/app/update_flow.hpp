// The start-up update flow: at the first page load of the packaged program (or of a
// development run with KORVANE_UPDATE_URL), look for a newer signed release, and unless it is
// cooling down or other processes of the install folder run, take the update lock, download
// and unpack it while the pages show the overlay (`updateState`), then start the second stage
// and close the window. The new version opens the drawing that the window has open then, or
// else the documents of the command line. Logs through "src.app". Never throws: every failure ends the flow
// with the program running on.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What the flow needs of the program window.
class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;
    // Evaluates a script in the page (its result is not used).
    virtual void run_script(const std::string& script) = 0;
    // Closes the window as if the user had closed it.
    virtual void destroy() = 0;
    // The drawing open in the window (or being opened) when the update is installed, which
    // the new version opens again; none when no drawing is open.
    virtual std::optional<std::string> open_document() { return std::nullopt; }
};

// Runs the whole flow for the running version `current` (blocking; run it on its own thread).
void auto_update(UpdateWindow& window, const std::vector<std::string>& argv, const std::string& current);

// The arguments that name documents the program opens (by their last suffix), in order.
std::vector<std::string> document_args(const std::vector<std::string>& argv);

}  // namespace kv::app
