// Writes an image-library layout file from a text description, so tests and
// people can make layouts without a layout editor. The description has one
// record a line (a keyword, then name=value fields; "#" starts a comment):
//
//   strings cp932|utf16|auto   how the strings after it are written (default
//                              auto: CP932, or UTF-16 where CP932 cannot hold the text)
//   background rect=L,T,R,B normal=FILE [pressed=FILE hover=FILE type=N id=N text=T]
//   header V1 V2               the two header values (default 0 0)
//   image    id=N rect=L,T,R,B normal=FILE
//   button   id=N rect=L,T,R,B normal=FILE pressed=FILE hover=FILE [text=T]
//   toggle   id=N rect=L,T,R,B normal=FILE pressed=FILE hover=FILE [text=T]
//   password id=N rect=L,T,R,B
//   element  type=N id=N rect=L,T,R,B [normal= pressed= hover= text=]
//   font     type=N id=N rect=L,T,R,B [text= face= height= weight= width= italic=
//            underline= strikeout= charset= escapement= orientation= outprecision=
//            clipprecision= quality= pitchandfamily=]
//   record   kind=N rect=L,T,R,B   a record of another kind, without body
//
// Values with spaces go in double quotes, with \" and \\ inside. Only one
// background line may appear; the records are written in the order given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace layoutwriter {

// The layout file's bytes, or nothing with "line N: what is wrong" in *error.
std::optional<std::string> WriteLayout(std::string_view description, std::string* error);

}  // namespace layoutwriter
