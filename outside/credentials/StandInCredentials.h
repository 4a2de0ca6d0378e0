/* What the credential component stand-in does to a challenge and an answer block: shared by
   the stand-in DLL and the tests' in-process double. The web-service stand-in
   (outside/webservice/coordinator_routes.py) holds the same two values. Tests only. */
#ifndef OUTSIDE_CREDENTIALS_STANDINCREDENTIALS_H
#define OUTSIDE_CREDENTIALS_STANDINCREDENTIALS_H

/* The credential markup that filling gives. */
#define STAND_IN_CREDENTIALS "<Credentials><Serial>TEST-0001</Serial></Credentials>"

/* Opening XORs every challenge byte with this. */
#define STAND_IN_OPEN_MASK 0x5A

/* Sealing XORs byte i of the block with pad[i % 16]. */
static const unsigned char StandInSealPad[16] = {0x3c, 0x1a, 0x9e, 0x5b, 0x72, 0xd4, 0x0f, 0x86,
                                                 0xe1, 0x28, 0x5b, 0xc7, 0x64, 0x9a, 0x03, 0xfd};

#endif /* OUTSIDE_CREDENTIALS_STANDINCREDENTIALS_H */
