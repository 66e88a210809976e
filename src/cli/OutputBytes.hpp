// Standard output that takes the bytes written as they are: on Windows it is
// a text stream, which would write each line feed of a converted source as
// CR LF.
#pragma once

namespace outputBytes {

// From now on, standard output writes every byte as it is. Call it before
// anything is written there.
void keepStandardOutputBytes();

}  // namespace outputBytes
