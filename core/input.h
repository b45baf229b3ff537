#pragma once

// Checks of what the user typed into an add-record dialog (filled in with the dialogs).
