// Certificate kinds the model objects and the workers share.
#pragma once

#include <QMetaType>

// CCertificate::CertType: 0 qualified, 1 standard, 2 no certificate on the card (key pairs).
enum class CardCertType : int { Qualified = 0, Standard = 1, NoCertificate = 2 };
// CModel::CertType: 0 CA certificate, 1 personal certificate.
enum class ModelCertType : int { CA = 0, Personal = 1 };

Q_DECLARE_METATYPE(CardCertType)
Q_DECLARE_METATYPE(ModelCertType)
