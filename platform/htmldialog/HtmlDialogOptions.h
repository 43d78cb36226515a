#ifndef HTMLDIALOGOPTIONS_H
#define HTMLDIALOGOPTIONS_H

#include <QString>

// The look of a modal HTML dialog, read from an option string of
// "name:value" pairs separated by ";" (for example
// "dialogWidth:640px; center:yes; resizable:no"). Names are matched without
// regard to case; flags take yes/no, on/off or 1/0; sizes are pixels, with or
// without "px". Unknown names and values the dialog cannot honour are ignored,
// leaving the default.
class HtmlDialogOptions
{
public:
    static HtmlDialogOptions parse(const QString &text);

    int width = 640;
    int height = 480;
    bool center = true;
    bool resizable = false;
    bool scroll = true;
};

#endif
