// The store's folders and database files, made so that the processes of one group share them: folders
// mode 0770 (less the umask; a set-group-ID parent passes its group on), database files exactly 0660
// whatever the umask, since a process of the group must be able to write what another one created.
// Nothing is ever made writable by others.
#pragma once

#include <string>
#include <system_error>

namespace QenSS::detail {

// Creates folder and its missing parents; an error code when one cannot be made or is no folder.
std::error_code createStoreFolders(const std::string& folder);

// Creates the empty database file at path with the mode 0660 when no file is there yet; a file that
// exists is left as it is. False only when the file could not be made for another reason.
bool createDatabaseFile(const std::string& path);

} // namespace QenSS::detail
