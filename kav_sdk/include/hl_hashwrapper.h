#ifndef KAV_HL_HASHWRAPPER_H
#define KAV_HL_HASHWRAPPER_H

#include <string>

#include "hl_exception.h"

// Turns a text, a byte buffer or a file into the lowercase hex text of its
// digest. One object serves one digest at a time; every hashing call starts
// from a cleared context, so an object can be reused any number of times.
class hashwrapper {
protected:
    // Completes the digest held in the context and returns it as hex text.
    virtual std::string finishToText() = 0;
    // Turns the finished digest bytes (or, for engines that write their own
    // text, that text) into the returned text.
    virtual std::string bytesToText(const unsigned char* digest) = 0;
    virtual void feedContext(const unsigned char* data, unsigned int length) = 0;
    virtual void clearContext() = 0;

public:
    // The published digest of the self-test text.
    virtual std::string expectedTestHash() = 0;

    hashwrapper();
    virtual ~hashwrapper();

    // The engine belongs to the object: copies would share and free it twice.
    hashwrapper(const hashwrapper&) = delete;
    hashwrapper& operator=(const hashwrapper&) = delete;

    // Throws hlException code 2 when the algorithm gets the self-test text wrong.
    virtual void selfTest();
    virtual std::string hashFromText(const std::string& text);
    virtual std::string hashFromBuffer(const unsigned char* data, unsigned int length);
    // Throws hlException code 1 when the file cannot be opened or read to its end.
    virtual std::string hashFromFile(const std::string& fileName);

protected:
    std::string test;
};

// Selector of hashfactory::createByType.
enum hashtype {
    HL_MD5 = 0,
    HL_SHA1 = 1,
    HL_SHA256 = 2,
    HL_SHA384 = 3,
    HL_SHA512 = 4
};

// Creates wrappers; the caller owns the result and deletes it through the base.
class hashfactory {
public:
    // Throws hlException code 4 for a number outside the selector.
    hashwrapper* createByType(int type);
    // Case-insensitive "MD5", "SHA1", "SHA256", "SHA384" or "SHA512"; null for any other name.
    hashwrapper* createByName(const std::string& name);
};

#endif
