// Menus: the scripted custom menu. Its title, nine items and their commands
// live in console variables that a mod's scripts or a map's configuration
// fill; commands (normally bound to keys) move the selection, scale it and
// run the chosen item. It is drawn over the game whenever menu_mode is set,
// whatever has the keys.
#include "ui/menu_local.h"

#include "core/cmd.h"
#include "core/common.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filesys.h"
#include "models/texman.h"
#include "render/screen.h"

#include <cstring>
#include <initializer_list>

namespace {

cvar menu_labels[CUSTOM_MENU_ITEMS + 1] = {
    CVAR_INIT(menu_0, "", 0, 0), CVAR_INIT(menu_1, "", 0, 0), CVAR_INIT(menu_2, "", 0, 0),
    CVAR_INIT(menu_3, "", 0, 0), CVAR_INIT(menu_4, "", 0, 0), CVAR_INIT(menu_5, "", 0, 0),
    CVAR_INIT(menu_6, "", 0, 0), CVAR_INIT(menu_7, "", 0, 0), CVAR_INIT(menu_8, "", 0, 0),
    CVAR_INIT(menu_9, "", 0, 0),
};
cvar menu_commands[CUSTOM_MENU_ITEMS + 1] = {
    CVAR_INIT(xmenu_0, "", 0, 0), CVAR_INIT(xmenu_1, "", 0, 0), CVAR_INIT(xmenu_2, "", 0, 0),
    CVAR_INIT(xmenu_3, "", 0, 0), CVAR_INIT(xmenu_4, "", 0, 0), CVAR_INIT(xmenu_5, "", 0, 0),
    CVAR_INIT(xmenu_6, "", 0, 0), CVAR_INIT(xmenu_7, "", 0, 0), CVAR_INIT(xmenu_8, "", 0, 0),
    CVAR_INIT(xmenu_9, "", 0, 0),
};
cvar menu_select = CVAR_INIT(menu_select, "0", 0, 0);
cvar menu_mode = CVAR_INIT(menu_mode, "0", 0, 0);
cvar menu_items = CVAR_INIT(menu_items, "0", 0, 0);
cvar menu_scale = CVAR_INIT(menu_scale, "2", 0, 0);
cvar menu_image = CVAR_INIT(menu_image, "gfx/menu.tga", 0, 0);

// The background picture, loaded when menu_image names another one. A name
// that is refused or does not load is said once and then drawn as nothing.
char image_name[MAX_OSPATH];
bool image_tried;
pic image_pic;

constexpr float kMaxScale = 256;

int SelectValue() { return Cvar_Truncate(menu_select.value); }
int ItemCount() { return Cvar_Truncate(menu_items.value); }

// Selections are stepped in 64-bit: the variables may hold any number.
void M_MenuDown_f() {
    long long select = static_cast<long long>(SelectValue()) + 1;
    if (select > ItemCount()) select = 1;
    M_SetVariable("menu_select", static_cast<float>(select));
}

void M_MenuUp_f() {
    long long select = static_cast<long long>(SelectValue()) - 1;
    if (select < 1) select = ItemCount();
    M_SetVariable("menu_select", static_cast<float>(select));
}

void M_MenuBig_f() { M_SetVariable("menu_scale", menu_scale.value + 1); }

void M_MenuSmall_f() {
    if (menu_scale.value > 1) M_SetVariable("menu_scale", menu_scale.value - 1);
}

void M_MenuExec_f() {
    if (menu_mode.value == 0) return;
    int select = SelectValue();
    if (select > ItemCount() || select < 1 || select > CUSTOM_MENU_ITEMS) return;
    Cbuf_AddText(menu_commands[select].string);
    Cbuf_AddText("\n");
}

void M_MenuClear_f() {
    for (int i = 0; i <= CUSTOM_MENU_ITEMS; i++) {
        Cvar_Set(menu_labels[i].name, "");
        Cvar_Set(menu_commands[i].name, "");
    }
}

const pic *BackgroundPicture() {
    if (strcmp(image_name, menu_image.string) != 0) {
        Str_Copy(image_name, menu_image.string, sizeof image_name);
        image_tried = false;
    }
    if (!image_tried) {
        image_tried = true;
        image_pic = pic{0, 0, 0, 0, 0, 1, 1};
        if (image_name[0] && FS_IsSafePath(image_name, "menu_image")) {
            image_pic.texnum = Img_LoadTexture(image_name, 1, 0);
            image_pic.width = last_image_width;
            image_pic.height = last_image_height;
        }
    }
    return image_pic.texnum ? &image_pic : nullptr;
}

} // namespace

void M_DrawCustomMenu() {
    if (menu_mode.value == 0) return;
    // A scale from a script may be anything: past a screen's size nothing more shows.
    float s = menu_scale.value;
    if (!(s > 0)) return;
    if (s > kMaxScale) s = kMaxScale;
    if (const pic *p = BackgroundPicture())
        Draw_StretchPic(0, 0, static_cast<int>(160 * s), static_cast<int>(102.5f * s), p, 0.9f);

    const int x0 = static_cast<int>(32.5f * s);
    const float glyph = s / 2;   // characters 4 s pixels on a side
    Draw_SetModulate(true);
    Draw_SetColour(0.5f, 1, 0.5f, 1);
    Draw_ScaledString(x0, 20, menu_labels[0].string, glyph);
    Draw_SetColour(0.4f, 1, 0.4f, 1);
    for (int n = 1; n <= CUSTOM_MENU_ITEMS; n++)
        Draw_ScaledString(x0, static_cast<int>(20 + 6 * s * (n + 1)), menu_labels[n].string, glyph);
    int select = SelectValue();
    if (select >= 1 && select <= CUSTOM_MENU_ITEMS) {
        int y = static_cast<int>(20 + 6 * s * (select + 1));
        Draw_SetColour(1, 1, 1, 1);
        Draw_ScaledString(x0, y, menu_labels[select].string, glyph);
        Draw_ScaledString(static_cast<int>(x0 - 4 * s), y, ">", glyph);
    }
    Draw_SetColour(1, 1, 1, 1);
    Draw_SetModulate(false);
}

void M_InitCustomMenu() {
    for (int i = 0; i <= CUSTOM_MENU_ITEMS; i++) {
        Cvar_RegisterVariable(&menu_labels[i]);
        Cvar_RegisterVariable(&menu_commands[i]);
    }
    for (cvar *v : {&menu_select, &menu_mode, &menu_items, &menu_scale, &menu_image}) Cvar_RegisterVariable(v);
    Cmd_AddCommand("menu_up", M_MenuUp_f);
    Cmd_AddCommand("menu_down", M_MenuDown_f);
    Cmd_AddCommand("menu_big", M_MenuBig_f);
    Cmd_AddCommand("menu_small", M_MenuSmall_f);
    Cmd_AddCommand("menu_exec", M_MenuExec_f);
    Cmd_AddCommand("menu_clear", M_MenuClear_f);
}

void M_ResetCustomMenu() {
    image_name[0] = 0;
    image_tried = false;
    image_pic = pic{};
}
