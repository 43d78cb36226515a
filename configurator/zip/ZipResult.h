#ifndef ZIPRESULT_H
#define ZIPRESULT_H

// Result codes of the archive module: ZIP_OK, or one of the failures. The
// numbers are part of what callers print and compare.
enum ZipResult : int
{
    ZIP_OK = 0,
    // No end record; a zlib stream could not be started or finished; a read
    // or write failed while moving data or writing the central directory;
    // nothing has been removed since opening.
    ZIP_ERROR = -1,
    // Inflate reached the end of the stream without producing a byte.
    ZIP_END_OF_STREAM = -2,
    // A seek missed its offset, or the file size could not be read.
    ZIP_SEEK_ERROR = -3,
    // A file could not be created or opened, a data copy failed, or data was
    // to be written to an entry that is not new.
    ZIP_FILE_ERROR = -4,
    ZIP_NO_MEMORY = -5,
    // Save on a read-only archive or after a removal; damaged entry data.
    ZIP_REFUSED = -6,
    ZIP_FORMAT_ERROR = -7,
    ZIP_INVALID_ARGUMENT = -8,
    // The archive cannot be opened; Save with no archive open.
    ZIP_OPEN_ERROR = -9
};

#endif
