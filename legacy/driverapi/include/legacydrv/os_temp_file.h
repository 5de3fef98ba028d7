// Temporary files of the layer: new unique files "QZT......" in the temporary folder
// (plat::tempDir()).
#pragma once

// Creates a new empty file and returns its path, which the caller owns (OSTempFileDelete or
// OSFree); null when none could be made.
char* OSTempFileName();
// Deletes the file and frees the name; null is ignored.
void OSTempFileDelete(char* name);
