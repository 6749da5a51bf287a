// The harness's card service: two card drafts over PS1 card images on disk, with single-save
// (.mcs) export and import, a required backup folder before Save Card, and one JSON line on
// stdout per command.
#pragma once

#include "launcher/contracts/launcher_card_service.h"

const DravikCardServiceApi* harness_card_service();
