// The user's folders by the freedesktop rules: the home folder, the XDG base
// folders (configuration, data, state, cache) and the user folders named in
// user-dirs.dirs (documents, pictures ...). Every library asks here, so the
// rules live in one place. A variable counts only when it holds an absolute
// path; results never end with "/" (but for the root) and are empty when no
// home folder can be found.
#pragma once

#include <string>

namespace qel {

// $HOME when it is absolute, else the home folder of the process's user in the
// user database.
std::string home_folder();

enum class XdgBase {
  config,  // $XDG_CONFIG_HOME, else ~/.config
  data,    // $XDG_DATA_HOME, else ~/.local/share
  state,   // $XDG_STATE_HOME, else ~/.local/state
  cache,   // $XDG_CACHE_HOME, else ~/.cache
};
std::string xdg_base_folder(XdgBase which);

enum class XdgUserFolder { desktop, documents, download, music, pictures, publicshare, videos };
// The folder's variable ($XDG_DOCUMENTS_DIR ...), then its line in the
// configuration folder's user-dirs.dirs ("$HOME/..." or an absolute path),
// then the usual name below the home folder ("Documents", "Downloads",
// "Public" ...).
std::string xdg_user_folder(XdgUserFolder which);

}  // namespace qel
