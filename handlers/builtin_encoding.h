// Encodings Expat does not know, described from what the platform's converter knows (glibc's
// iconv, or the Windows code pages) for parsers whose program set no UnknownEncoding handler.
#pragma once

#include <expat.h>

namespace quillmark {

// An UnknownEncoding handler for Expat (data unused). Answers 1 with a description whose
// converter and release Expat owns from then on, or 0 when the platform's converter does not
// know the name, or knows an encoding Expat's description cannot carry: stateful, a sequence
// length not given by the first byte, sequences beyond 4 bytes, or ASCII's markup characters
// standing for other characters.
int XMLCALL describeBuiltinEncoding(void* data, const XML_Char* name, XML_Encoding* info);

} // namespace quillmark
